// Placeholder until its issue lands; see TEAM-NOTES.md.
#include "kavri/handlers.h"

namespace kavri {
Status checkupgrade(const Args&) { return Error("checkupgrade: not implemented yet"); }
Status listupgrade(const Args&) { return Error("listupgrade: not implemented yet"); }
}  // namespace kavri
