#pragma once
#include <string>
#include <vector>

namespace kavri {

// Fixed locations, helper programs and host facts, filled once at start-up.
struct Config {
  // Every path of the installed product derives from its root.
  std::string productRoot;
  std::string binDir;  // the public utilities
  std::string pager;
  std::vector<std::string> pagerArgs;
  bool terminalOutput = false;
  std::string tail;
  std::vector<std::string> tailArgs;
  std::string editor;
  std::string installerPath;
  std::string productId;
  std::vector<std::string> sbinDirs;
  std::string phpPath;
  std::string dailyScript;  // the daily maintenance script, run with phpPath
  std::string releaseFile;
};

// Read-only after InitConfig.
extern const Config& config;

// Fills config; called once from main before any handler runs.
void InitConfig();

// True when standard output is a terminal (TCGETS on descriptor 1).
bool isTerminalOutput();

}  // namespace kavri
