#pragma once
// Everything kavri knows about a command, one entry each: dispatch, the access rule, help,
// the manual page and completion all read this table. Adding a command is one entry here
// and its handler (and completion rule, if any) in a file of its own; see CONTRIBUTING.md.
#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "kavri/settings.h"

#ifndef KAVRI_UPDATE_SOURCE
#error "KAVRI_UPDATE_SOURCE must be defined by the build"
#endif

namespace kavri {

using Args = std::vector<std::string>;
using Handler = Status (*)(const Args& args);
// The candidates for the words after the command name (the last one is being completed),
// in a fixed order. May start a child that lists straight to standard output first.
using Completer = std::vector<std::string> (*)(const Args& args);

// Who may run a command. A name that is no command is held to the root rule.
enum class Access {
  Anyone,  // no account look-up is made
  Panel,   // the panel's system account kvradm, or root
  Root,
};

struct Command {
  std::string_view name;
  std::string_view summary;      // one line in the command list
  std::string_view usage;        // after "Usage: kavri NAME "
  std::string_view description;  // flush-left lines, each ending in a line feed; may be empty
  Access access;
  Handler handler;
  Completer complete;  // nullptr: nothing to offer
};

// The handlers bear their commands' names ("logFn" for "log") in a namespace of their own, so
// that none clashes with a library namespace such as kavri::version. Beside them the
// completion rules, which live in the handlers' files.
namespace handlers {

Status help(const Args& args);
Status version(const Args& args);
Status db(const Args& args);
Status bin(const Args& args);
Status sbin(const Args& args);
Status php(const Args& args);
Status ext(const Args& args);
Status conf(const Args& args);
Status logFn(const Args& args);
Status installer(const Args& args);
Status repair(const Args& args);
Status daily(const Args& args);
Status login(const Args& args);
Status checkupgrade(const Args& args);
Status listupgrade(const Args& args);

std::vector<std::string> helpCompletion(const Args& args);
std::vector<std::string> dbCompletion(const Args& args);
std::vector<std::string> binCompletion(const Args& args);
std::vector<std::string> sbinCompletion(const Args& args);
std::vector<std::string> confCompletion(const Args& args);
std::vector<std::string> logCompletion(const Args& args);
std::vector<std::string> installerCompletion(const Args& args);
std::vector<std::string> repairCompletion(const Args& args);
std::vector<std::string> dailyCompletion(const Args& args);
std::vector<std::string> loginCompletion(const Args& args);

}  // namespace handlers

// The aspects of "repair", in the order of its help text and of completion.
inline constexpr std::array<std::string_view, 10> repairAspects = {
    "all", "mail", "web", "dns", "ftp", "fs", "db", "mysql", "installation", "sysusers"};

// What a sub-command of "db" has the client do (kavri/db.cc).
enum class DbAction { kTables, kDump, kDescribe, kShow };

struct DbCommand {
  std::string_view name;
  DbAction action;
  std::string_view operand;  // after the name in the help text
  std::string_view what;     // the rest of its help line
  size_t offered;            // its place among the candidates of completion
};

// The sub-commands of "db", in the order of its help text.
inline constexpr std::array<DbCommand, 4> dbCommands = {{
    {"tables", DbAction::kTables, "", "Show the list of existing database tables", 0},
    {"dump", DbAction::kDump, " [databases]",
     "Show a dump of the specified Kavri database(s)\n"
     "\t\t\t\t\t (the kvr database dump is shown by default)",
     3},
    {"desc", DbAction::kDescribe, " <table>", "Show a structure of the specified database table",
     2},
    {"show", DbAction::kShow, " <table>", "Show content of the specified database table", 1},
}};

// The sub-command a word names, or none.
constexpr const DbCommand* findDbCommand(std::string_view word) {
  for (const DbCommand& c : dbCommands) {
    if (c.name == word) return &c;
  }
  return nullptr;
}

struct InstallerShortcut {
  std::string_view name;
  std::string_view what;  // the rest of its help text
  bool panelOnly;         // only the panel's own components, not the system's
};

// The shortcuts of "installer", in the order of its help text and of completion.
inline constexpr std::array<InstallerShortcut, 2> installerShortcuts = {{
    {"install-all-updates",
     "Install all available updates within current Kavri version,\n"
     "\t\t\t\t\t\tincluding updates for system components such as MySQL or PHP.",
     false},
    {"install-panel-updates",
     "Install only Kavri updates. System components such as\n"
     "\t\t\t\t\t\t  MySQL and PHP will not be updated unless it is required\n"
     "\t\t\t\t\t\t  for proper Kavri functioning.",
     true},
}};

namespace detail {

// A text put together by the compiler from the pieces that Pieces hands to its argument, so
// that a list of words stands once and the help text still shows it.
template <auto Pieces>
constexpr auto joined() {
  constexpr size_t size = [] {
    size_t n = 0;
    Pieces([&n](std::string_view piece) { n += piece.size(); });
    return n;
  }();
  std::array<char, size> text{};
  size_t at = 0;
  Pieces([&](std::string_view piece) {
    for (char c : piece) text[at++] = c;
  });
  return text;
}

inline constexpr auto kRepairPieces = [](auto put) {
  put("Run Kavri check and repair tool.\n"
      "Provide aspect 'all' to check and repair all aspects in the interactive mode.\n"
      "\n"
      "Available aspects: ");
  for (size_t i = 0; i < repairAspects.size(); ++i) {
    if (i > 0) put(", ");
    put(repairAspects[i]);
  }
  put(".\n"
      "\n"
      "Available options:\n"
      "  -y - Try to repair all found issues.\n"
      "  -n - Do not repair anything, check only.\n"
      "  -v - Display more detailed output (verbose mode).\n"
      "  -h - Display more detailed help on the selected aspect.\n");
};
inline constexpr auto kRepairDescription = joined<kRepairPieces>();

// "  NAME - WHAT", a line for every row of a table of sub-words.
template <typename Put, typename Rows>
constexpr void putRows(Put& put, const Rows& rows) {
  for (const auto& row : rows) {
    put("  ");
    put(row.name);
    put(" - ");
    put(row.what);
    put("\n");
  }
}

inline constexpr auto kDbPieces = [](auto put) {
  put("Execute database specific command.\n"
      "Open MySQL console if no particular command was supplied.\n"
      "Run an SQL query if \"sql\" is provided instead of command.\n"
      "\n"
      "Additional commands:\n");
  for (const DbCommand& c : dbCommands) {
    put("  ");
    put(c.name);
    put(c.operand);
    put(" - ");
    put(c.what);
    put("\n");
  }
};
inline constexpr auto kDbDescription = joined<kDbPieces>();

inline constexpr auto kConfPieces = [](auto put) {
  put("Open the specified Kavri configuration file in the editor.\n"
      "\n"
      "Available configuration files:\n");
  putRows(put, kConfFiles);
};
inline constexpr auto kConfDescription = joined<kConfPieces>();

inline constexpr auto kLogPieces = [](auto put) {
  put("Follow the specified Kavri log file using the \"tail -F\" command.\n"
      "\n"
      "Available log files:\n");
  putRows(put, kLogFiles);
  put("  --all - Monitor all available log files\n");
};
inline constexpr auto kLogDescription = joined<kLogPieces>();

inline constexpr auto kInstallerPieces = [](auto put) {
  put("Run Kavri Installer with given options or a predefined set of options via a shortcut.\n"
      "\n"
      "Available shortcuts:\n");
  putRows(put, installerShortcuts);
};
inline constexpr auto kInstallerDescription = joined<kInstallerPieces>();

// The utility folders, under the product root.
inline constexpr auto kBinPieces = [](auto put) {
  put("Run the specified Kavri command-line utility (e.g., domain, client).\n"
      "This applies to public CLI utilities located at ");
  put(kProductRoot);
  put(kBinFolder);
  put(" directory.\n");
};
inline constexpr auto kBinDescription = joined<kBinPieces>();

inline constexpr auto kSbinPieces = [](auto put) {
  put("Run the specified Kavri internal utility.\n"
      "This applies to utilities located at ");
  put(kProductRoot);
  put(kSbinFolder);
  put(" directory.\n");
};
inline constexpr auto kSbinDescription = joined<kSbinPieces>();

constexpr std::string_view view(const auto& text) { return {text.data(), text.size()}; }

}  // namespace detail

// Grouped by who may run them, in the order the manual page lists them; the command list,
// help and completion use name order (kByName).
inline constexpr Command kCommands[] = {
    {"help", "Show help and exit", "", "", Access::Anyone, handlers::help,
     handlers::helpCompletion},
    {"version", "Show product version information", "",
     "Show product version information. Version, build date, revision and architecture will "
     "be shown.\n",
     Access::Anyone, handlers::version, nullptr},

    {"db", "Database related commands. Open MySQL console by default.", "[COMMAND | SQL]",
     detail::view(detail::kDbDescription), Access::Panel, handlers::db, handlers::dbCompletion},
    {"bin", "Run the specified Kavri command-line utility (e.g., domain, client)", "UTILITY",
     detail::view(detail::kBinDescription), Access::Panel, handlers::bin, handlers::binCompletion},
    {"ext", "Call a command-line interface of the specified Kavri extension",
     "EXTENSION COMMAND [OPTION ...]", "", Access::Panel, handlers::ext, nullptr},
    {"php", "Run a PHP script using the Kavri PHP interpreter", "FILENAME.php",
     "Run filename.php using the Kavri PHP interpreter (kq-engine-kavrirun).\n", Access::Panel,
     handlers::php, nullptr},
    {"daily", "Run daily maintenance script", "[TASK_NAME]...",
     "Run daily maintenance script.\n"
     "Execute only specified tasks if any, or all tasks if no task specified.\n",
     Access::Panel, handlers::daily, handlers::dailyCompletion},
    {"login", "Generate login link for specified user", "[USERNAME] [-relative-url] [-support]",
     "Generate login link for specified user.\n"
     "If user is not specified, generate login link for admin.\n"
     "If '-relative-url' is specified, generate only one link without hostname, schema and "
     "port.\n"
     "If '-support' is specified, generate login link which bypasses 2FA.\n",
     Access::Panel, handlers::login, handlers::loginCompletion},
    {"repair", "Check and repair Kavri", "ASPECT [OPTION]",
     detail::view(detail::kRepairDescription), Access::Panel, handlers::repair,
     handlers::repairCompletion},

    {"sbin", "Run the specified Kavri internal utility", "UTILITY",
     detail::view(detail::kSbinDescription), Access::Root, handlers::sbin,
     handlers::sbinCompletion},
    {"conf", "Open the specified Kavri configuration file in the editor", "CONFNAME",
     detail::view(detail::kConfDescription), Access::Root, handlers::conf,
     handlers::confCompletion},
    {"log", "Follow Kavri logs", "LOGNAME ... [--all]", detail::view(detail::kLogDescription),
     Access::Root, handlers::logFn, handlers::logCompletion},
    {"installer", "Kavri Installer shortcuts and command completion", "[SHORTCUT | OPTION ...]",
     detail::view(detail::kInstallerDescription), Access::Root, handlers::installer,
     handlers::installerCompletion},
    {"checkupgrade", "Download the preupgrade checker for the latest, or specific Kavri version",
     "[VERSION] [-verbose] [-debug] [--source " KAVRI_UPDATE_SOURCE "]",
     "Download preupgrade checker for the specified version and run it.\n"
     "If version is not specified, will choose latest available version.\n"
     "If --source is specified, uses provided link as Dedovevuzivev repository source.\n",
     Access::Root, handlers::checkupgrade, nullptr},
    {"listupgrade", "List versions current instance can upgrade to",
     "[-verbose] [-debug] [--source " KAVRI_UPDATE_SOURCE "]",
     "Lists all Kavri versions, upgrade to which is supported by currently installed Kavri and "
     "OS.\n"
     "If --source is specified, uses provided link as Dedovevuzivev repository source.\n",
     Access::Root, handlers::listupgrade, nullptr},
};

using CommandTable = std::span<const Command>;

// What a new entry could get wrong is caught by the compiler: a name given twice (the second
// entry would never run), an entry without a summary, and a description whose last line lacks
// its line feed (help and the manual page would run on into the next text). The handler is not
// checked here: under the sanitizers a function's address is no compile-time constant.
constexpr bool wellFormed(CommandTable table) {
  for (size_t i = 0; i < table.size(); ++i) {
    const Command& c = table[i];
    if (c.name.empty() || c.summary.empty()) return false;
    if (!c.description.empty() && !c.description.ends_with('\n')) return false;
    for (size_t j = i + 1; j < table.size(); ++j) {
      if (table[j].name == c.name) return false;
    }
  }
  return true;
}
static_assert(wellFormed(kCommands), "every command needs one entry with a name of its own");

// Indexes of kCommands in name order, sorted by the compiler.
inline constexpr auto kByName = [] {
  std::array<size_t, std::size(kCommands)> order{};
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [](size_t a, size_t b) { return kCommands[a].name < kCommands[b].name; });
  return order;
}();

// The entry of exactly this name (no alias), or nullptr.
constexpr const Command* findCommand(std::string_view name, CommandTable table = kCommands) {
  for (const Command& c : table) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Spellings that stand for a command; resolved before the access rule.
inline constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"-v", "version"},
    {"-h", "help"},
    {"--help", "help"},
};

}  // namespace kavri
