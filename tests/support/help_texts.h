#pragma once
// Help texts that more than one black-box test expects, byte for byte.
#include <string>

#include "support/commands.h"

namespace kvrtest {

// "kavri help", and kavri without a command.
inline const std::string kCommonHelp = [] {
  std::string text = "Usage: kavri [command]\n\nCommands:\n";
  for (const CommandRow& row : kCommandRows) {
    text.append("  ").append(row.name).append(" - ").append(row.summary).append("\n");
  }
  return text;
}();

// "kavri help repair", also shown by "kavri repair" without an aspect.
inline const std::string kRepairHelp =
    "Usage: kavri repair ASPECT [OPTION]\n"
    "\n"
    "Run Kavri check and repair tool.\n"
    "Provide aspect 'all' to check and repair all aspects in the interactive mode.\n"
    "\n"
    "Available aspects: all, mail, web, dns, ftp, fs, db, mysql, installation, sysusers.\n"
    "\n"
    "Available options:\n"
    "  -y - Try to repair all found issues.\n"
    "  -n - Do not repair anything, check only.\n"
    "  -v - Display more detailed output (verbose mode).\n"
    "  -h - Display more detailed help on the selected aspect.\n";

}  // namespace kvrtest
