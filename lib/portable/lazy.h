#pragma once
// Threads and run-time loading on demand (see weak_refs.h).
#include "base/error.h"

namespace kavri::portable {

// Returns once threads can start and libraries can be opened. Where the C library lacks
// them (before 2.34), the first call starts the program again, with the same arguments,
// with libpthread.so.0 and libdl.so.2 preloaded; it must come before the command has
// done or written anything. Returns an error if they cannot be had.
Status NeedThreadsAndLoader();

// The functions are there (always true unless the program was built portable).
bool HaveThreadsAndLoader();

}  // namespace kavri::portable
