// repair runs the panel's check and repair tool on an aspect.
#include <algorithm>

#include "kavri/commands.h"
#include "kavri/help.h"

namespace kavri {

Status handlers::repair(const Args& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printCommandHelp("repair");
    return std::nullopt;
  }
  const bool isAspect =
      std::find(repairAspects.begin(), repairAspects.end(), args[0]) != repairAspects.end();
  Args list = {"repair", isAspect ? "--" + args[0] : args[0]};
  list.insert(list.end(), args.begin() + 1, args.end());
  // The repair tool spells its per-aspect help with one dash.
  if (list.size() > 2 && list[2] == "--help") list[2] = "-help";
  return handlers::bin(list);
}

std::vector<std::string> handlers::repairCompletion(const Args&) {
  return {repairAspects.begin(), repairAspects.end()};
}

}  // namespace kavri
