#pragma once

#include <cstdlib>
#include <string>

#include "support/fakehost.h"

namespace kvrtest {

// AddressSanitizer keeps freed blocks in a quarantine of up to 256 MiB before it reuses them,
// so under it the resident set of a run that streams much data measures the sanitizer, not
// kavri. Tests that bound kavri's memory turn the quarantine off for the runs they measure.
inline void measurePlainMemory(FakeHost& host) {
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string options = given ? given : "";
  if (!options.empty()) options += ':';
  host.setEnv("ASAN_OPTIONS", options + "quarantine_size_mb=0");
}

// The memory a test allows beyond an ordinary run. The sanitizers' allocator caches and
// shadow memory grow with what passes through, so a sanitized build is allowed three times
// as much: still far below what an unbounded reader reaches on an endless body.
constexpr long memoryAllowanceKiB(long kib) {
#if defined(__SANITIZE_ADDRESS__)
  return 3 * kib;
#else
  return kib;
#endif
}

}  // namespace kvrtest
