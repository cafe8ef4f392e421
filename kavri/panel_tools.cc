// Placeholder until its issue lands; see TEAM-NOTES.md.
#include "kavri/handlers.h"

namespace kavri {
Status installer(const Args&) { return Error("installer: not implemented yet"); }
Status repair(const Args&) { return Error("repair: not implemented yet"); }
Status daily(const Args&) { return Error("daily: not implemented yet"); }
Status login(const Args&) { return Error("login: not implemented yet"); }
Status ext(const Args&) { return Error("ext: not implemented yet"); }
}  // namespace kavri
