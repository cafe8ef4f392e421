#pragma once
// The commands as users meet them, one row each, in name order: the command list that help
// shows and completion offers, and who may run each. Every black-box test takes its command
// list from here; Access.EveryCommandAndAccount checks the rows against the program's own
// table, so a command added there without its row here fails.
#include <string>
#include <string_view>
#include <vector>

namespace kvrtest {

enum class Who { Anyone, Panel, Root };

struct CommandRow {
  std::string_view name;
  std::string_view summary;  // its line in "kavri help"
  Who who;
};

inline constexpr CommandRow kCommandRows[] = {
    {"bin", "Run the specified Kavri command-line utility (e.g., domain, client)", Who::Panel},
    {"checkupgrade", "Download the preupgrade checker for the latest, or specific Kavri version",
     Who::Root},
    {"conf", "Open the specified Kavri configuration file in the editor", Who::Root},
    {"daily", "Run daily maintenance script", Who::Panel},
    {"db", "Database related commands. Open MySQL console by default.", Who::Panel},
    {"ext", "Call a command-line interface of the specified Kavri extension", Who::Panel},
    {"help", "Show help and exit", Who::Anyone},
    {"installer", "Kavri Installer shortcuts and command completion", Who::Root},
    {"listupgrade", "List versions current instance can upgrade to", Who::Root},
    {"log", "Follow Kavri logs", Who::Root},
    {"login", "Generate login link for specified user", Who::Panel},
    {"php", "Run a PHP script using the Kavri PHP interpreter", Who::Panel},
    {"repair", "Check and repair Kavri", Who::Panel},
    {"sbin", "Run the specified Kavri internal utility", Who::Root},
    {"version", "Show product version information", Who::Anyone},
};

// The command names in name order, leaving out `except`.
inline std::vector<std::string> CommandNames(std::string_view except = {}) {
  std::vector<std::string> names;
  for (const CommandRow& row : kCommandRows) {
    if (row.name != except) names.emplace_back(row.name);
  }
  return names;
}

}  // namespace kvrtest
