// help: the command list, one command's usage and description, and the completion requests
// ("help -c"), all from the command table.
#include "kavri/help.h"

#include <array>

#include "base/format.h"
#include "base/output.h"
#include "kavri/commands.h"
#include "kavri/completion.h"

namespace kavri {

namespace {

constexpr std::string_view kCommonHelpHead = "Usage: kavri [command]\n\nCommands:\n";

// The common help is fixed text, so it is laid out by the compiler: the most frequent help
// request costs one write.
constexpr size_t commonHelpSize() {
  size_t n = kCommonHelpHead.size();
  for (const Command& c : kCommands) n += c.name.size() + c.summary.size() + 6;
  return n;
}

constexpr auto kCommonHelp = [] {
  std::array<char, commonHelpSize()> text{};
  size_t at = 0;
  auto put = [&](std::string_view s) {
    for (char c : s) text[at++] = c;
  };
  put(kCommonHelpHead);
  for (size_t i : kByName) {
    put("  ");
    put(kCommands[i].name);
    put(" - ");
    put(kCommands[i].summary);
    put("\n");
  }
  return text;
}();

}  // namespace

void printCommonHelp() { WriteOut(std::string_view(kCommonHelp.data(), kCommonHelp.size())); }

void printCommandHelp(std::string_view name) {
  const Command* cmd = findCommand(name);
  if (cmd == nullptr) {
    printCommonHelp();
    return;
  }
  std::string out = Format("Usage: kavri %v %v\n", cmd->name, cmd->usage);
  if (!cmd->description.empty()) {
    out += "\n";
    out += cmd->description;
  }
  WriteOut(out);
}

Status handlers::help(const Args& args) {
  if (args.empty()) {
    printCommonHelp();
    return std::nullopt;
  }
  if (args[0] == "-c") {
    WriteOut(getCommandCompletion({args.begin() + 1, args.end()}));
    return std::nullopt;
  }
  if (args[0] == "repair" && args.size() >= 2) return bin({"repair", "--" + args[1], "-help"});
  printCommandHelp(args[0]);
  return std::nullopt;
}

// After "help": the names of the other commands, or the aspects once "repair" is typed.
std::vector<std::string> handlers::helpCompletion(const Args& args) {
  if (args[0] == "repair") return {repairAspects.begin(), repairAspects.end()};
  if (args.size() != 1) return {};
  std::vector<std::string> names;
  for (size_t i : kByName) {
    if (kCommands[i].name != "help") names.emplace_back(kCommands[i].name);
  }
  return names;
}

}  // namespace kavri
