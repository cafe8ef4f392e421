#pragma once
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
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

// Name and summary of every command, in the order of the command list. The list of
// commands (the common help, completing a command name: the most frequent TAB press)
// needs nothing more, so it builds no catalogue.
inline constexpr std::pair<std::string_view, std::string_view> commandSummaries[] = {
    {"bin", "Run the specified Kavri command-line utility (e.g., domain, client)"},
    {"checkupgrade", "Download the preupgrade checker for the latest, or specific Kavri version"},
    {"conf", "Open the specified Kavri configuration file in the editor"},
    {"daily", "Run daily maintenance script"},
    {"db", "Database related commands. Open MySQL console by default."},
    {"ext", "Call a command-line interface of the specified Kavri extension"},
    {"help", "Show help and exit"},
    {"installer", "Kavri Installer shortcuts and command completion"},
    {"listupgrade", "List versions current instance can upgrade to"},
    {"log", "Follow Kavri logs"},
    {"login", "Generate login link for specified user"},
    {"php", "Run a PHP script using the Kavri PHP interpreter"},
    {"repair", "Check and repair Kavri"},
    {"sbin", "Run the specified Kavri internal utility"},
    {"version", "Show product version information"},
};
inline constexpr std::array<std::string_view, 10> repairAspects = {
    "all", "mail", "web", "dns", "ftp", "fs", "db", "mysql", "installation", "sysusers"};

void InitCatalogue();
void addDescriptions();

void printCommonHelp();
void printCommandHelp(const std::string& name);

}  // namespace kavri
