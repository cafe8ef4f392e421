// Placeholder: helper working on the database issue, read /work/main/TEAM-NOTES.md first
// (shared working tree, rules, conventions), then replace this file.
#include "kavri/handlers.h"

namespace kavri {
Status db(const Args&) { return Error("db: not implemented yet"); }
}  // namespace kavri
