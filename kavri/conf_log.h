#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

struct LogFile {
  std::string name;  // the short name the user types
  std::string path;
};

// The panel's log files in the order of the "log" help text, which is also the order of
// "--all" and of completion: a fixed order is kinder to people and scripts.
extern const std::vector<LogFile> logFiles;

// The path of a short log name (exact, case-sensitive), or nullptr.
const std::string* findLogFile(std::string_view name);

}  // namespace kavri
