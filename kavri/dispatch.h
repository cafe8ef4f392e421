#pragma once
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kavri/handlers.h"

namespace kavri {

// Fixed tables, laid out by the compiler: nothing to build when kavri starts.
using HandlerTable = std::span<const std::pair<std::string_view, Handler>>;
extern const std::array<std::pair<std::string_view, std::string_view>, 3> commandAliases;
extern const std::array<std::pair<std::string_view, Handler>, 15> commandsFuncs;

// Resolves an alias, applies the access rule and calls the handler ("do" is a keyword).
Status do_(std::string name, const Args& args, HandlerTable table = commandsFuncs);

bool checkCommandAllowed(const std::string& name);
bool checkForRootUid();
bool checkForKvradmUid();

// Prints a returned error and gives the process exit status: 0, 1, a failed child's own
// status, 255 when a signal ended that child.
int exitStep(const Status& result);

// From here on an internal fault (an uncaught exception, a fatal signal) ends the
// process with a short report on standard error and status 2.
void installFaultHandlers();

// The whole program: start-up, dispatch, exit status.
int runMain(int argc, char** argv);

}  // namespace kavri
