#pragma once
#include <map>
#include <string>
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
extern const std::vector<std::string> repairAspects;

void InitCatalogue();
void addDescriptions();

void printCommonHelp();
void printCommandHelp(const std::string& name);

}  // namespace kavri
