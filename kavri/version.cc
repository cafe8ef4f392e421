// Placeholder until its issue lands; see TEAM-NOTES.md.
#include "kavri/handlers.h"

namespace kavri {
Status version(const Args&) { return Error("version: not implemented yet"); }
}  // namespace kavri
