#pragma once
// Threads and run-time loading on demand (see weak_refs.h).
#include <string_view>

#include "base/error.h"

namespace kavri::portable {

// Returns once threads can start and libraries can be opened. Where the C library lacks
// them (before 2.34), the first call starts the program again, with the same arguments,
// with libpthread.so.0 and libdl.so.2 preloaded; it must come before the command has
// done or written anything. Returns an error if they cannot be had.
Status NeedThreadsAndLoader();

// The functions are there (always true unless the program was built portable).
bool HaveThreadsAndLoader();

// Whether KAVRI_PRELOADED (`marker`) and LD_PRELOAD (`preload`) are as the restart above left
// them: never on a C library with threads, where no restart happens, and only with the two
// libraries first in LD_PRELOAD, followed by exactly the caller's LD_PRELOAD that the marker
// names, so that honouring it can only take those two away. Any other marker is ignored;
// either way it is removed from the environment at start, and no child sees it.
bool IsRestartMarker(std::string_view marker, std::string_view preload, bool cHasThreads);

}  // namespace kavri::portable
