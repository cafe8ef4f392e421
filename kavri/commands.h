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

namespace detail {

// The repair help names every aspect: joined here by the compiler, so the list stands once.
inline constexpr std::string_view kRepairHead =
    "Run Kavri check and repair tool.\n"
    "Provide aspect 'all' to check and repair all aspects in the interactive mode.\n"
    "\n"
    "Available aspects: ";
inline constexpr std::string_view kRepairTail =
    ".\n"
    "\n"
    "Available options:\n"
    "  -y - Try to repair all found issues.\n"
    "  -n - Do not repair anything, check only.\n"
    "  -v - Display more detailed output (verbose mode).\n"
    "  -h - Display more detailed help on the selected aspect.\n";

constexpr size_t repairDescriptionSize() {
  size_t n = kRepairHead.size() + kRepairTail.size();
  for (std::string_view a : repairAspects) n += a.size() + 2;
  return n - 2;
}

inline constexpr auto kRepairDescription = [] {
  std::array<char, repairDescriptionSize()> text{};
  size_t at = 0;
  auto put = [&](std::string_view s) {
    for (char c : s) text[at++] = c;
  };
  put(kRepairHead);
  for (size_t i = 0; i < repairAspects.size(); ++i) {
    if (i > 0) put(", ");
    put(repairAspects[i]);
  }
  put(kRepairTail);
  return text;
}();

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
     "Execute database specific command.\n"
     "Open MySQL console if no particular command was supplied.\n"
     "Run an SQL query if \"sql\" is provided instead of command.\n"
     "\n"
     "Additional commands:\n"
     "  tables - Show the list of existing database tables\n"
     "  dump [databases] - Show a dump of the specified Kavri database(s)\n"
     "\t\t\t\t\t (the kvr database dump is shown by default)\n"
     "  desc <table> - Show a structure of the specified database table\n"
     "  show <table> - Show content of the specified database table\n",
     Access::Panel, handlers::db, handlers::dbCompletion},
    {"bin", "Run the specified Kavri command-line utility (e.g., domain, client)", "UTILITY",
     "Run the specified Kavri command-line utility (e.g., domain, client).\n"
     "This applies to public CLI utilities located at /usr/local/kvr/bin directory.\n",
     Access::Panel, handlers::bin, handlers::binCompletion},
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
    {"repair",
     "Check and repair Kavri",
     "ASPECT [OPTION]",
     {detail::kRepairDescription.data(), detail::kRepairDescription.size()},
     Access::Panel,
     handlers::repair,
     handlers::repairCompletion},

    {"sbin", "Run the specified Kavri internal utility", "UTILITY",
     "Run the specified Kavri internal utility.\n"
     "This applies to utilities located at /usr/local/kvr/admin/sbin directory.\n",
     Access::Root, handlers::sbin, handlers::sbinCompletion},
    {"conf", "Open the specified Kavri configuration file in the editor", "CONFNAME",
     "Open the specified Kavri configuration file in the editor.\n"
     "\n"
     "Available configuration files:\n"
     "  panel.ini - Kavri internal settings\n"
     "  php.ini - PHP interpreter settings (for panel web interface only)\n"
     "  task-manager.yml - Kavri Task Manager settings\n",
     Access::Root, handlers::conf, handlers::confCompletion},
    {"log", "Follow Kavri logs", "LOGNAME ... [--all]",
     "Follow the specified Kavri log file using the \"tail -F\" command.\n"
     "\n"
     "Available log files:\n"
     "  error_log - Kavri errors\n"
     "  access_log - Web server access log\n"
     "  panel.log - Kavri events log\n"
     "  maillog - Mail server log file\n"
     "  dedovevuzivev3.log - Kavri Installer log file\n"
     "  rc_actions.log - Kavri service actions log\n"
     "  task-manager.log - Kavri Task Manager log\n"
     "  --all - Monitor all available log files\n",
     Access::Root, handlers::logFn, handlers::logCompletion},
    {"installer", "Kavri Installer shortcuts and command completion", "[SHORTCUT | OPTION ...]",
     "Run Kavri Installer with given options or a predefined set of options via a shortcut.\n"
     "\n"
     "Available shortcuts:\n"
     "  install-all-updates - Install all available updates within current Kavri version,\n"
     "\t\t\t\t\t\tincluding updates for system components such as MySQL or PHP.\n"
     "  install-panel-updates - Install only Kavri updates. System components such as\n"
     "\t\t\t\t\t\t  MySQL and PHP will not be updated unless it is required\n"
     "\t\t\t\t\t\t  for proper Kavri functioning.\n",
     Access::Root, handlers::installer, handlers::installerCompletion},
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
