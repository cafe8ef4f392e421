#pragma once
// For unit tests. Those of a cross build run under qemu-user (cmake/Emulator.cmake), which
// runs the clone that posix_spawn makes with a shared address space as a plain fork: the
// exec error of a program that cannot start never reaches the parent, which sees the child
// end with status 127 instead. Tests of those errors need a native run.
#include <gtest/gtest.h>

namespace kavri {

#ifdef KAVRI_TEST_UNDER_EMULATOR
inline constexpr bool kUnderEmulator = true;
#else
inline constexpr bool kUnderEmulator = false;
#endif

}  // namespace kavri

#define KAVRI_REQUIRE_SPAWN_ERRORS()                                                          \
  do {                                                                                        \
    if (::kavri::kUnderEmulator)                                                              \
      GTEST_SKIP() << "under qemu-user an exec error reaches the parent only as exit status " \
                      "127";                                                                  \
  } while (0)
