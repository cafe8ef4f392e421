#pragma once
// The help texts, all read from the command table.
#include <string_view>

namespace kavri {

// The command list, laid out by the compiler and written with one write.
void printCommonHelp();
// "Usage: kavri NAME USAGE" and the description; the command list for a name that is no
// command.
void printCommandHelp(std::string_view name);

}  // namespace kavri
