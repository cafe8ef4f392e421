#include "kavri/catalogue.h"

#include <cstdio>

#include "base/format.h"
#include "heredoc/heredoc.h"
#include "kavri/completion.h"
#include "kavri/handlers.h"

namespace kavri {

using heredoc::D;
using heredoc::DF;

namespace {

std::map<std::string, Cmd> catalogue;

std::string_view summaryOf(std::string_view name) {
  for (const auto& [n, summary] : commandSummaries) {
    if (n == name) return summary;
  }
  return {};
}

void write(const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

const std::map<std::string, Cmd>& commands() {
  static const bool built = (InitCatalogue(), addDescriptions(), true);
  (void)built;
  return catalogue;
}

const std::vector<std::string> repairAspects = {"all", "mail", "web",   "dns",          "ftp",
                                                "fs",  "db",   "mysql", "installation", "sysusers"};

void InitCatalogue() {
  const std::string source = KAVRI_UPDATE_SOURCE;
  catalogue = {
      {"help", {std::string(summaryOf("help")), "", ""}},
      {"version",
       {std::string(summaryOf("version")),
        D("\n"
          "\t\tShow product version information. Version, build date, revision and architecture "
          "will be shown.\n"
          "\t\t"),
        ""}},
      {"db",
       {std::string(summaryOf("db")),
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
        "[COMMAND | SQL]"}},
      {"bin", {std::string(summaryOf("bin")), "", "UTILITY"}},
      {"sbin", {std::string(summaryOf("sbin")), "", "UTILITY"}},
      {"php", {std::string(summaryOf("php")), "", "FILENAME.php"}},
      {"ext", {std::string(summaryOf("ext")), "", "EXTENSION COMMAND [OPTION ...]"}},
      {"conf",
       {std::string(summaryOf("conf")),
        D("\n"
          "\t\tOpen the specified Kavri configuration file in the editor.\n"
          "\n"
          "\t\tAvailable configuration files:\n"
          "\t\t  panel.ini - Kavri internal settings\n"
          "\t\t  php.ini - PHP interpreter settings (for panel web interface only)\n"
          "\t\t  task-manager.yml - Kavri Task Manager settings\n"
          "\t\t"),
        "CONFNAME"}},
      {"log", {std::string(summaryOf("log")), "", "LOGNAME ... [--all]"}},
      {"installer",
       {std::string(summaryOf("installer")),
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
        "[SHORTCUT | OPTION ...]"}},
      {"repair", {std::string(summaryOf("repair")), "", "ASPECT [OPTION]"}},
      {"daily",
       {std::string(summaryOf("daily")),
        D("\n"
          "\t\tRun daily maintenance script.\n"
          "\t\tExecute only specified tasks if any, or all tasks if no task specified.\n"
          "\t\t"),
        "[TASK_NAME]..."}},
      {"login",
       {std::string(summaryOf("login")),
        D("\n"
          "\t\tGenerate login link for specified user.\n"
          "\t\tIf user is not specified, generate login link for admin.\n"
          "\t\tIf '-relative-url' is specified, generate only one link without hostname, schema "
          "and port.\n"
          "\t\tIf '-support' is specified, generate login link which bypasses 2FA.\n"
          "\t\t"),
        "[USERNAME] [-relative-url] [-support]"}},
      {"checkupgrade",
       {std::string(summaryOf("checkupgrade")),
        D("\n"
          "\t\tDownload preupgrade checker for the specified version and run it.\n"
          "\t\tIf version is not specified, will choose latest available version.\n"
          "\t\tIf --source is specified, uses provided link as Dedovevuzivev repository source.\n"
          "\t\t"),
        "[VERSION] [-verbose] [-debug] [--source " + source + "]"}},
      {"listupgrade",
       {std::string(summaryOf("listupgrade")),
        D("\n"
          "\t\tLists all Kavri versions, upgrade to which is supported by currently installed "
          "Kavri and OS.\n"
          "\t\tIf --source is specified, uses provided link as Dedovevuzivev repository source.\n"
          "\t\t"),
        "[-verbose] [-debug] [--source " + source + "]"}},
  };
}

void addDescriptions() {
  catalogue["bin"].Description =
      D("\n"
        "\t\tRun the specified Kavri command-line utility (e.g., domain, client).\n"
        "\t\tThis applies to public CLI utilities located at /usr/local/kvr/bin directory.\n"
        "\t\t");
  catalogue["sbin"].Description =
      D("\n"
        "\t\tRun the specified Kavri internal utility.\n"
        "\t\tThis applies to utilities located at /usr/local/kvr/admin/sbin directory.\n"
        "\t\t");
  catalogue["php"].Description =
      D("\n"
        "\t\tRun filename.php using the Kavri PHP interpreter (kq-engine-kavrirun).\n"
        "\t\t");
  catalogue["log"].Description =
      D("\n"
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
  std::string aspects;
  for (const std::string& a : repairAspects) {
    if (!aspects.empty()) aspects += ", ";
    aspects += a;
  }
  catalogue["repair"].Description =
      DF("\n"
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
}

void printCommonHelp() {
  std::string out = "Usage: kavri [command]\n\nCommands:\n";
  for (const auto& [name, summary] : commandSummaries) out += Format("  %s - %s\n", name, summary);
  write(out);
}

void printCommandHelp(const std::string& name) {
  auto it = commands().find(name);
  if (it == commands().end()) {
    printCommonHelp();
    return;
  }
  std::string out = Format("Usage: kavri %v %v\n", name, it->second.Usage);
  if (!it->second.Description.empty()) out += "\n" + it->second.Description;
  write(out);
}

Status help(const Args& args) {
  if (args.empty()) {
    printCommonHelp();
    return std::nullopt;
  }
  if (!args.empty() && args[0] == "-c") {
    write(getCommandCompletion({args.begin() + 1, args.end()}));
    return std::nullopt;
  }
  if (args[0] == "repair" && args.size() >= 2) return bin({"repair", "--" + args[1], "-help"});
  printCommandHelp(args[0]);
  return std::nullopt;
}

}  // namespace kavri
