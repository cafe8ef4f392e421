/*
 * Holds the help texts of the commands and answers the help command with the common list, a
 * completion or one command's page. The common list is laid out at compile time from
 * commandSummaries, while a single page is put together on request from baseEntry, with the text
 * of addedDescription laid over it. The full map is filled only when commands() is first called,
 * from the same two functions. There InitCatalogue has to come before addDescriptions, which only
 * changes entries that already exist.
 */
#include "kavri/catalogue.h"

#include <utility>

#include "base/format.h"
#include "base/output.h"
#include "heredoc/heredoc.h"
#include "kavri/completion.h"
#include "kavri/handlers.h"

namespace kavri {

using heredoc::D;
using heredoc::DF;

namespace {

std::map<std::string, Cmd> catalogue;

// An unknown name gives an empty view, and printCommandHelp takes that as the sign that there is
// no such command. A command listed with an empty summary would therefore get the common help
// instead of its own.
std::string_view summaryOf(std::string_view name) {
  for (const auto& [n, summary] : commandSummaries) {
    if (n == name) return summary;
  }
  return {};
}

// A command's entry as the catalogue first holds it: summary, synopsis and, for most
// commands, the description.
Cmd baseEntry(std::string_view name) {
  // Held as a std::string because + cannot join two string literals; the usage lines of
  // checkupgrade and listupgrade put it between two of them.
  const std::string source = KAVRI_UPDATE_SOURCE;
  // The values fill Cmd in the order Short, Description, Usage, so the synopsis comes last.
  if (name == "help") return {std::string(summaryOf("help")), "", ""};
  if (name == "version")
    return {
        std::string(summaryOf("version")),
        D("\n"
          "\t\tShow product version information. Version, build date, revision and architecture "
          "will be shown.\n"
          "\t\t"),
        ""};
  if (name == "db")
    return {std::string(summaryOf("db")),
            D("\n"
              "\t\tExecute database specific command.\n"
              "\t\tOpen MySQL console if no particular command was supplied.\n"
              "\t\tRun an SQL query if \"sql\" is provided instead of command.\n"
              "\n"
              "\t\tAdditional commands:\n"
              "\t\t  tables - Show the list of existing database tables\n"
              "\t\t  dump [databases] - Show a dump of the specified Kavri database(s)\n"
              "\t\t\t\t\t\t\t (the kvr database dump is shown by default)\n"
              "\t\t  desc <table> - Show a structure of the specified database table\n"
              "\t\t  show <table> - Show content of the specified database table\n"
              "\t\t"),
            "[COMMAND | SQL]"};
  // The empty description of bin, sbin, php, log and repair is filled from addedDescription. That
  // of help and ext stays empty, and their page is the usage line alone.
  if (name == "bin") return {std::string(summaryOf("bin")), "", "UTILITY"};
  if (name == "sbin") return {std::string(summaryOf("sbin")), "", "UTILITY"};
  if (name == "php") return {std::string(summaryOf("php")), "", "FILENAME.php"};
  if (name == "ext") return {std::string(summaryOf("ext")), "", "EXTENSION COMMAND [OPTION ...]"};
  if (name == "conf")
    return {std::string(summaryOf("conf")),
            D("\n"
              "\t\tOpen the specified Kavri configuration file in the editor.\n"
              "\n"
              "\t\tAvailable configuration files:\n"
              "\t\t  panel.ini - Kavri internal settings\n"
              "\t\t  php.ini - PHP interpreter settings (for panel web interface only)\n"
              "\t\t  task-manager.yml - Kavri Task Manager settings\n"
              "\t\t"),
            "CONFNAME"};
  if (name == "log") return {std::string(summaryOf("log")), "", "LOGNAME ... [--all]"};
  if (name == "installer")
    return {
        std::string(summaryOf("installer")),
        D("\n"
          "\t\tRun Kavri Installer with given options or a predefined set of options via a "
          "shortcut.\n"
          "\n"
          "\t\tAvailable shortcuts:\n"
          "\t\t  install-all-updates - Install all available updates within current Kavri "
          "version,\n"
          "\t\t\t\t\t\t\t\tincluding updates for system components such as MySQL or PHP.\n"
          "\t\t  install-panel-updates - Install only Kavri updates. System components such as\n"
          "\t\t\t\t\t\t\t\t  MySQL and PHP will not be updated unless it is required\n"
          "\t\t\t\t\t\t\t\t  for proper Kavri functioning.\n"
          "\t\t"),
        "[SHORTCUT | OPTION ...]"};
  if (name == "repair") return {std::string(summaryOf("repair")), "", "ASPECT [OPTION]"};
  if (name == "daily")
    return {std::string(summaryOf("daily")),
            D("\n"
              "\t\tRun daily maintenance script.\n"
              "\t\tExecute only specified tasks if any, or all tasks if no task specified.\n"
              "\t\t"),
            "[TASK_NAME]..."};
  if (name == "login")
    return {
        std::string(summaryOf("login")),
        D("\n"
          "\t\tGenerate login link for specified user.\n"
          "\t\tIf user is not specified, generate login link for admin.\n"
          "\t\tIf '-relative-url' is specified, generate only one link without hostname, schema "
          "and port.\n"
          "\t\tIf '-support' is specified, generate login link which bypasses 2FA.\n"
          "\t\t"),
        "[USERNAME] [-relative-url] [-support]"};
  if (name == "checkupgrade")
    return {
        std::string(summaryOf("checkupgrade")),
        D("\n"
          "\t\tDownload preupgrade checker for the specified version and run it.\n"
          "\t\tIf version is not specified, will choose latest available version.\n"
          "\t\tIf --source is specified, uses provided link as Dedovevuzivev repository source.\n"
          "\t\t"),
        "[VERSION] [-verbose] [-debug] [--source " + source + "]"};
  if (name == "listupgrade")
    return {
        std::string(summaryOf("listupgrade")),
        D("\n"
          "\t\tLists all Kavri versions, upgrade to which is supported by currently installed "
          "Kavri and OS.\n"
          "\t\tIf --source is specified, uses provided link as Dedovevuzivev repository source.\n"
          "\t\t"),
        "[-verbose] [-debug] [--source " + source + "]"};
  // A name without a branch above gets an entry with three empty strings, so a new command in
  // commandSummaries needs a branch here as well.
  return {};
}

// The descriptions added once the settings exist; empty for the other commands.
std::string addedDescription(std::string_view name) {
  if (name == "bin")
    return D(
        "\n"
        "\t\tRun the specified Kavri command-line utility (e.g., domain, client).\n"
        "\t\tThis applies to public CLI utilities located at /usr/local/kvr/bin directory.\n"
        "\t\t");
  if (name == "sbin")
    return D(
        "\n"
        "\t\tRun the specified Kavri internal utility.\n"
        "\t\tThis applies to utilities located at /usr/local/kvr/admin/sbin directory.\n"
        "\t\t");
  if (name == "php")
    return D(
        "\n"
        "\t\tRun filename.php using the Kavri PHP interpreter (kq-engine-kavrirun).\n"
        "\t\t");
  if (name == "log")
    return D(
        "\n"
        "\t\tFollow the specified Kavri log file using the \"tail -F\" command.\n"
        "\n"
        "\t\tAvailable log files:\n"
        "\t\t  error_log - Kavri errors\n"
        "\t\t  access_log - Web server access log\n"
        "\t\t  panel.log - Kavri events log\n"
        "\t\t  maillog - Mail server log file\n"
        "\t\t  dedovevuzivev3.log - Kavri Installer log file\n"
        "\t\t  rc_actions.log - Kavri service actions log\n"
        "\t\t  task-manager.log - Kavri Task Manager log\n"
        "\t\t  --all - Monitor all available log files\n"
        "\t\t");
  // Names that matched no branch above get this far, so the list is joined for them too, though
  // only repair uses it. The separator goes in once there is text before it: "all, mail, web" and
  // so on.
  std::string aspects;
  for (std::string_view a : repairAspects) {
    if (!aspects.empty()) aspects += ", ";
    aspects += a;
  }
  // DF rather than D, because the text has a %v that takes the joined aspects.
  if (name == "repair")
    return DF(
        "\n"
        "\t\tRun Kavri check and repair tool.\n"
        "\t\tProvide aspect 'all' to check and repair all aspects in the interactive mode.\n"
        "\n"
        "\t\tAvailable aspects: %v.\n"
        "\n"
        "\t\tAvailable options:\n"
        "\t\t  -y - Try to repair all found issues.\n"
        "\t\t  -n - Do not repair anything, check only.\n"
        "\t\t  -v - Display more detailed output (verbose mode).\n"
        "\t\t  -h - Display more detailed help on the selected aspect.\n"
        "\t\t",
        {aspects});
  return {};
}

}  // namespace

const std::map<std::string, Cmd>& commands() {
  // The static's initializer runs once, on the first call, even if several threads make it
  // together. The comma operator keeps the order: entries first, then the added descriptions.
  static const bool built = (InitCatalogue(), addDescriptions(), true);
  (void)built;
  return catalogue;
}

void InitCatalogue() {
  // Each entry is replaced whole, so running this again drops the added descriptions until
  // addDescriptions has run again.
  for (const auto& [name, summary] : commandSummaries)
    catalogue[std::string(name)] = baseEntry(name);
}

void addDescriptions() {
  for (auto& [name, cmd] : catalogue) {
    // An empty text means nothing to add and must not overwrite: "db" keeps the description that
    // baseEntry gave it.
    if (std::string d = addedDescription(name); !d.empty()) cmd.Description = std::move(d);
  }
}

namespace {

constexpr std::string_view kCommonHelpHead = "Usage: kavri [command]\n\nCommands:\n";

// The common help is fixed text, so it is laid out by the compiler: the most frequent help
// request costs one write.
constexpr size_t commonHelpSize() {
  size_t n = kCommonHelpHead.size();
  // The 6 counts what surrounds each name and summary: two spaces, the three characters of " - "
  // and a newline. The log line takes 3 + 17 + 6 = 26.
  for (const auto& [name, summary] : commandSummaries) n += name.size() + summary.size() + 6;
  return n;
}

// Has to write exactly the characters that commonHelpSize counts. One more would index past the
// array and stop the build; one fewer would leave a zero byte at the end of the printed help. A
// change to the line layout therefore means changing the 6 there too.
constexpr auto kCommonHelp = [] {
  std::array<char, commonHelpSize()> text{};
  size_t at = 0;
  auto put = [&](std::string_view s) {
    for (char c : s) text[at++] = c;
  };
  put(kCommonHelpHead);
  for (const auto& [name, summary] : commandSummaries) {
    put("  ");
    put(name);
    put(" - ");
    put(summary);
    put("\n");
  }
  return text;
}();

}  // namespace

// The array has no terminating zero, so its size has to go along with the pointer.
void printCommonHelp() { WriteOut(std::string_view(kCommonHelp.data(), kCommonHelp.size())); }

// Prints a usage line, then a blank line and the description if there is one. For "log" the first
// line is "Usage: kavri log LOGNAME ... [--all]"; an unknown name gets the common help.
void printCommandHelp(const std::string& name) {
  if (summaryOf(name).empty()) {
    printCommonHelp();
    return;
  }
  // Only this command's entry is made: the others would be built for nothing.
  Cmd cmd = baseEntry(name);
  // The same overlay as in addDescriptions, done for one entry, so the page matches what
  // commands() would hold.
  if (std::string d = addedDescription(name); !d.empty()) cmd.Description = std::move(d);
  std::string out = Format("Usage: kavri %v %v\n", name, cmd.Usage);
  if (!cmd.Description.empty()) out += "\n" + cmd.Description;
  WriteOut(out);
}

Status handlers::help(const Args& args) {
  // Comes first because the tests below read args[0].
  if (args.empty()) {
    printCommonHelp();
    return std::nullopt;
  }
  if (!args.empty() && args[0] == "-c") {
    // The words after "-c" are what gets completed; "-c" alone passes an empty list.
    WriteOut(getCommandCompletion({args.begin() + 1, args.end()}));
    return std::nullopt;
  }
  // The aspect's help comes from the repair utility itself: "help repair mail" runs it through bin
  // with "--mail" and "-help", and its status is returned. Without an aspect, "help repair" falls
  // through to the page below.
  if (args[0] == "repair" && args.size() >= 2)
    return handlers::bin({"repair", "--" + args[1], "-help"});
  // Further words are ignored: "help db log" shows the page of db.
  printCommandHelp(args[0]);
  return std::nullopt;
}

}  // namespace kavri
