// The definitions of libc_symbols.cc, linked into this test, as every portable program
// uses them.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// Declared by hand because C library headers before glibc 2.36 do not have it; the C linkage makes
// the name match the definition in libc_symbols.cc.
extern "C" uint32_t arc4random();
extern "C" char __libc_single_threaded;

namespace {

// libstdc++'s std::call_once goes through pthread_once, so the eight threads meet on one state
// word. Each round takes a new flag, since a finished one would return at once.
TEST(LibcSymbols, OnceRunsOnceWhoeverCalls) {
  for (int round = 0; round < 50; ++round) {
    std::once_flag once;
    std::atomic<int> runs{0}, after{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) {
      pool.emplace_back([&] {
        std::call_once(once, [&] {
          // Giving up the processor here keeps the state at "running" longer, so other callers are
          // more likely to reach the futex wait.
          std::this_thread::yield();
          ++runs;
        });
        // Nobody returns before the one run has ended.
        if (runs == 1) ++after;
      });
    }
    for (auto& t : pool) t.join();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(after, 8);
  }
}

// A throw puts the state back to 0, so the second call runs its function and the third finds it
// done: 1 + 1 + 0 = 2 calls.
TEST(LibcSymbols, OnceWhoseInitThrowsIsRunAgain) {
  std::once_flag once;
  int calls = 0;
  EXPECT_THROW(std::call_once(once,
                              [&] {
                                ++calls;
                                throw std::runtime_error("first");
                              }),
               std::runtime_error);
  std::call_once(once, [&] { ++calls; });
  std::call_once(once, [&] { ++calls; });
  EXPECT_EQ(calls, 2);

  pthread_once_t plain = PTHREAD_ONCE_INIT;
  // Static because pthread_once takes a plain function pointer, to which only a lambda without
  // captures converts.
  static int plainRuns;
  plainRuns = 0;
  pthread_once(&plain, [] { ++plainRuns; });
  pthread_once(&plain, [] { ++plainRuns; });
  EXPECT_EQ(plainRuns, 1);
}

TEST(LibcSymbols, RandomWordsUseEveryBit) {
  uint32_t ones = 0, zeros = 0;
  uint32_t first = arc4random();
  bool changed = false;
  for (int i = 0; i < 256; ++i) {
    uint32_t v = arc4random();
    ones |= v;
    zeros |= ~v;
    changed |= v != first;
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(ones, UINT32_MAX);
  EXPECT_EQ(zeros, UINT32_MAX);
}

TEST(LibcSymbols, ReferenceCountsAreAlwaysAtomic) { EXPECT_EQ(__libc_single_threaded, 0); }

}  // namespace
