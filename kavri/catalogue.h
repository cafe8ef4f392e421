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

// Ordered by name, which is also the order of the command list.
extern const std::map<std::string, Cmd>& commands;
extern const std::vector<std::string> repairAspects;

// Builds the catalogue; addDescriptions completes it once config exists.
void InitCatalogue();
void addDescriptions();

void printCommonHelp();
void printCommandHelp(const std::string& name);

}  // namespace kavri
