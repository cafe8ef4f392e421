// php runs a script under the panel's own interpreter.
#include "kavri/commands.h"
#include "kavri/process.h"
#include "kavri/settings.h"

namespace kavri {

Status handlers::php(const Args& args) { return procOpen(config().phpPath, args); }

}  // namespace kavri
