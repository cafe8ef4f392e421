// Placeholder until its issue lands; see TEAM-NOTES.md.
#include "kavri/handlers.h"

namespace kavri {
Status conf(const Args&) { return Error("conf: not implemented yet"); }
Status logFn(const Args&) { return Error("logFn: not implemented yet"); }
}  // namespace kavri
