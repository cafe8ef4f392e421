// log follows the panel's log files with tail.
#include "kavri/log.h"

#include "base/format.h"
#include "base/output.h"
#include "kavri/commands.h"
#include "kavri/process.h"
#include "kavri/settings.h"

namespace kavri {

std::optional<std::string_view> findLogFile(std::string_view name) {
  for (const LogFile& f : kLogFiles) {
    // The result views the table's own text, so nothing is allocated for it.
    if (f.name == name) return f.path;
  }
  return std::nullopt;
}

// Every name is resolved before anything is printed or started, so one wrong name means no tail at
// all.
Status handlers::logFn(const Args& args) {
  if (args.empty()) return Error("please specify a log file");
  std::vector<std::string> paths;
  for (const std::string& arg : args) {
    // Ends the scan, so later words are not checked: "--all nosuch" is accepted, while "nosuch
    // --all" fails on its first word.
    if (arg == "--all") {
      for (const LogFile& f : kLogFiles) paths.emplace_back(f.path);
      break;
    }
    std::optional<std::string_view> path = findLogFile(arg);
    if (!path) return Error(Format("incorrect log file: %q", arg));
    paths.emplace_back(*path);
  }

  std::string line = "Log files:";
  for (const std::string& p : paths) line += " " + p;
  WriteOut(line + "\n");

  // A copy, so appending leaves the settings unchanged. The configured options come before the
  // paths, and procOpen flushes the line printed above before tail starts.
  std::vector<std::string> tailArgs = config().tailArgs;
  tailArgs.insert(tailArgs.end(), paths.begin(), paths.end());
  return procOpen(config().tail, tailArgs);
}

// Every position: several logs may be followed at once.
std::vector<std::string> handlers::logCompletion(const Args&) {
  std::vector<std::string> words;
  for (const LogFile& f : kLogFiles) words.emplace_back(f.name);
  words.push_back("--all");
  return words;
}

}  // namespace kavri
