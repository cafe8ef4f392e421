#pragma once
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

struct Cmd {
  std::string Short;
  std::string Description;
  std::string Usage;
};

// Ordered by name, which is also the order of the command list. Built on first use
// (InitCatalogue, then addDescriptions, which needs config): commands that print no help
// do not pay for it on every start.
const std::map<std::string, Cmd>& commands();

// The catalogue's names in its order, known without building it: completing a command
// name, the most frequent TAB press, needs nothing else.
inline constexpr std::array<std::string_view, 15> kCommandNames = {
    "bin",         "checkupgrade", "conf",  "daily", "db",     "ext",  "help",   "installer",
    "listupgrade", "log",          "login", "php",   "repair", "sbin", "version"};
extern const std::vector<std::string> repairAspects;

void InitCatalogue();
void addDescriptions();

void printCommonHelp();
void printCommandHelp(const std::string& name);

}  // namespace kavri
