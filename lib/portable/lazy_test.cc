#include "portable/lazy.h"

#include <gtest/gtest.h>

#include <string>

namespace kavri::portable {
namespace {

// The mark counts only where a restart can have set it, and only exactly as that restart
// sets it: honouring it then only takes the thread and loader libraries away again.
TEST(RestartMarker, OnlyAsTheRestartLeavesIt) {
  const struct {
    std::string marker, preload;
    bool cHasThreads, want;
  } cases[] = {
      {"-", "libpthread.so.0 libdl.so.2", false, true},
      {"-", "libpthread.so.0:libdl.so.2", false, true},  // as an emulator's launcher writes it
      {"+libm.so.6", "libpthread.so.0 libdl.so.2 libm.so.6", false, true},
      {"+a.so b.so", "libpthread.so.0 libdl.so.2 a.so b.so", false, true},
      {"+", "libpthread.so.0 libdl.so.2", false, true},  // the caller's was set and empty
      // Not set by a restart: the caller chose it.
      {"+/tmp/evil.so", "", false, false},
      {"+/tmp/evil.so", "libpthread.so.0 libdl.so.2", false, false},
      {"+/tmp/evil.so", "libpthread.so.0 libdl.so.2 libm.so.6", false, false},
      {"+/tmp/evil.so", "libpthread.so.0 libdl.so.2 /tmp/evil.so.x", false, false},
      {"+/tmp/evil.so", "/tmp/evil.so libpthread.so.0 libdl.so.2", false, false},
      {"-", "", false, false},
      {"-", "libpthread.so.0 libdl.so.2 libm.so.6", false, false},
      {"-", "libdl.so.2 libpthread.so.0", false, false},
      {"-", "libpthread.so.0libdl.so.2", false, false},
      {"", "libpthread.so.0 libdl.so.2", false, false},
      {"x", "libpthread.so.0 libdl.so.2", false, false},
      // A C library with threads is never restarted.
      {"-", "libpthread.so.0 libdl.so.2", true, false},
      {"+libm.so.6", "libpthread.so.0 libdl.so.2 libm.so.6", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsRestartMarker(c.marker, c.preload, c.cHasThreads), c.want)
        << "[" << c.marker << "] [" << c.preload << "] " << c.cHasThreads;
  }
}

}  // namespace
}  // namespace kavri::portable
