#pragma once
// Completion of the panel installer's options, filtered by what the installed installer has.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "kavri/installer.h"

namespace kavri {

struct Option {
  bool Flag = false;  // a switch without a value; otherwise the next word is its value
  std::string Min;    // installer version that introduced it; empty: no lower bound
  std::string Max;    // installer version from which it is gone; empty: no upper bound
};

using OptionTable = std::map<std::string, Option>;

// The installer's long options ("--" included), ordered by name so that candidates keep
// their order between TAB presses.
const OptionTable& optionTable();

// "-v" followed by "KAVRI_INSTALLER_VERBOSITY".
std::string getAiVerboseFlag();
std::span<const std::string_view> getAiCommands();
bool isAiCommand(std::string_view word);

// The installed installer's own version, or "" (after a warning) when it cannot say.
std::string getAiVersion();

// Negative, zero or positive, comparing dot-separated integers part by part; when one list
// of parts runs out, the longer text is the greater. An unparsable part warns and gives 0.
int compareVersion(std::string_view lhs, std::string_view rhs);

std::vector<std::string> getAiAvailableOptions(const OptionTable& table);
// args: the words after "installer", the last one being completed.
std::vector<std::string> getAiCompletion(const std::vector<std::string>& args,
                                         const OptionTable& table);
std::vector<std::string> getAiOptionCompletion(const std::vector<std::string>& args);
std::vector<std::string> getAiCommandCompletion(const std::vector<std::string>& args);

// Decodes the installer's answer to "help SUB -c": one JSON object from option name to an
// object whose boolean member "flag" (any letter case, the exact spelling preferred) is read.
Result<OptionTable> decodeAiCompletion(std::string_view json);

}  // namespace kavri
