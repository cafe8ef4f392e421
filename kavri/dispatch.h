#pragma once
#include <string>

#include "kavri/commands.h"

namespace kavri {

// Resolves an alias, applies the access rule and calls the handler ("do" is a keyword).
Status do_(std::string name, const Args& args, CommandTable table = kCommands);

// The entry's access class; a name that is no command needs root.
bool checkCommandAllowed(const std::string& name, CommandTable table = kCommands);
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
