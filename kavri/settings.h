#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

// Where the product is installed; every path of the installed product derives from it.
inline constexpr std::string_view kProductRoot = "/usr/local/kvr";

// The utilities' folders under the root, as the bin and sbin help texts name them: the
// public ones, and the first of the internal ones.
inline constexpr std::string_view kBinFolder = "/bin";
inline constexpr std::string_view kSbinFolder = "/admin/sbin";

// The panel's files outside its root, fixed, so kept as compile-time text (tables and help
// texts are built on them by the compiler).
inline constexpr std::string_view kDbClientDir = "/usr/bin";  // the database clients
inline constexpr std::string_view kDbPasswordFile = "/etc/kvr/.kvr.shadow";
inline constexpr std::string_view kDsnFile = "/etc/kvr/private/dsn.ini";
// The database server's option files, the first one that exists is used.
inline constexpr std::array<std::string_view, 3> kMyCnfCandidates = {
    "/etc/my.cnf", "/etc/mysql/my.cnf", "/var/db/mysql/my.cnf"};

struct LogFile {
  std::string_view name;  // the short name the user types
  std::string_view path;
  std::string_view what;  // its line in the "log" help text
};

// The panel's log files in the order of the "log" help text, which is also the order of
// "--all" and of completion: a fixed order is kinder to people and scripts.
inline constexpr std::array<LogFile, 7> kLogFiles = {{
    {"error_log", "/var/log/kq-cp-server/error_log", "Kavri errors"},
    {"access_log", "/var/log/kavri/httpsd_access_log", "Web server access log"},
    {"panel.log", "/var/log/kavri/panel.log", "Kavri events log"},
    {"maillog", "/var/log/maillog", "Mail server log file"},
    {"dedovevuzivev3.log", "/var/log/kavri/install/dedovevuzivev3.log", "Kavri Installer log file"},
    {"rc_actions.log", "/var/log/kavri/rc_actions.log", "Kavri service actions log"},
    {"task-manager.log", "/var/log/kavri/task-manager.log", "Kavri Task Manager log"},
}};

// The configuration file that also holds the database TLS settings.
inline constexpr std::string_view kPanelIni = "panel.ini";

struct ConfFile {
  std::string_view name;  // its file name in Config::confDir
  std::string_view what;  // its line in the "conf" help text
};

// The configuration files "conf" names, in the order of its help text and of completion.
inline constexpr std::array<ConfFile, 3> kConfFiles = {{
    {kPanelIni, "Kavri internal settings"},
    {"php.ini", "PHP interpreter settings (for panel web interface only)"},
    {"task-manager.yml", "Kavri Task Manager settings"},
}};

// Fixed locations and helper programs, filled once at start-up.
struct Config {
  std::string productRoot;  // kProductRoot
  std::string binDir;       // the public utilities
  std::string pager;
  std::vector<std::string> pagerArgs;
  std::string tail;
  std::vector<std::string> tailArgs;
  std::string editor;
  std::string installerPath;
  std::string productId;
  std::vector<std::string> sbinDirs;
  std::string phpPath;
  std::string dailyScript;  // the daily maintenance script, run with phpPath
  std::string releaseFile;
  std::string confDir;       // the files of kConfFiles
  std::string versionFile;   // the installed version and build
  std::string revisionFile;  // the source revision of the build
};

// The settings, filled on first use: most starts (help and completion among them) need none
// of them. Read-only after.
const Config& config();

// Fills the settings now, reading the environment again; config() calls it on first use.
void InitConfig();

// True when standard output is a terminal (TCGETS on descriptor 1). Asked where it matters,
// not at start-up: most commands never need it.
bool isTerminalOutput();

}  // namespace kavri
