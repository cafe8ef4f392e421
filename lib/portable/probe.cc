// Proves on a host what a portable build relies on there: threads and dlopen come when
// asked for (portable/lazy.h), exceptions unwind (through the C library's frames too),
// threads start and share state, std::random_device draws, and libraries load at run time. Run as
// `portable_probe [LIBRARY]`: LIBRARY (default libcurl.so.4) is opened and its curl_version, if
// any, called; `portable_probe --absent LIBRARY` expects that it cannot be opened. Prints one line
// per proof; exit 0 when all hold.
#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "portable/lazy.h"

namespace {

int failures = 0;

void report(const char* what, bool ok, const std::string& detail = "") {
  std::printf("%s: %s%s%s\n", what, ok ? "ok" : "FAILED", detail.empty() ? "" : ": ",
              detail.c_str());
  if (!ok) ++failures;
}

int compareThrowing(const void*, const void*) { throw std::runtime_error("through qsort"); }

void exceptions() {
  std::string caught;
  int values[] = {2, 1};
  try {
    qsort(values, 2, sizeof values[0], compareThrowing);
  } catch (const std::exception& e) {
    caught = e.what();
  }
  std::exception_ptr saved;
  try {
    std::function<void()> f = [] { throw std::out_of_range("rethrown"); };
    f();
  } catch (...) {
    saved = std::current_exception();
  }
  try {
    std::rethrow_exception(saved);
  } catch (const std::out_of_range& e) {
    caught += std::string(", ") + e.what();
  }
  report("exceptions", caught == "through qsort, rethrown", caught);
}

thread_local int perThread = 0;

void threads() {
  constexpr int kThreads = 8, kRounds = 10000;
  std::atomic<int> atomicSum{0};
  int lockedSum = 0;
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  auto shared = std::make_shared<int>(7);
  std::once_flag once;
  int onceRuns = 0;
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      {
        std::unique_lock lock(m);
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return started == kThreads; });
      }
      std::call_once(once, [&] { ++onceRuns; });
      for (int i = 0; i < kRounds; ++i) {
        std::shared_ptr<int> copy = shared;  // reference counts from every thread at once
        perThread += *copy - 6;
        atomicSum.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(m);
        ++lockedSum;
      }
      if (perThread != kRounds) atomicSum = -1'000'000 - t;
    });
  }
  for (std::thread& t : pool) t.join();
  bool ok = atomicSum == kThreads * kRounds && lockedSum == kThreads * kRounds && onceRuns == 1 &&
            shared.use_count() == 1 && perThread == 0;
  report("threads", ok,
         std::to_string(kThreads) + " threads, sums " + std::to_string(atomicSum.load()) + " and " +
             std::to_string(lockedSum) + ", " + std::to_string(shared.use_count()) + " owner");
}

void randomDevice() {
  std::random_device device;
  unsigned a = device(), b = device(), c = device();
  report("random_device", !(a == b && b == c));
}

void load(const char* library, bool absent) {
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (absent) {
    const char* why = lib ? "it loaded" : dlerror();
    report("dlopen absent library", !lib && why && std::strstr(why, library), why ? why : "");
    return;
  }
  if (!lib) {
    report("dlopen", false, dlerror());
    return;
  }
  using Version = const char* (*)();
  auto version = reinterpret_cast<Version>(dlsym(lib, "curl_version"));
  report("dlopen", true, std::string(library) + (version ? std::string(" ") + version() : ""));
}

}  // namespace

int main(int argc, char** argv) {
  // As kavri's upgrade commands do: where the C library lacks threads and dlopen (before
  // 2.34), this starts the program again with them.
  if (kavri::Status s = kavri::portable::NeedThreadsAndLoader()) {
    std::printf("threads and loader: FAILED: %s\n", s->message().c_str());
    return 1;
  }
  bool absent = argc > 1 && std::strcmp(argv[1], "--absent") == 0;
  const char* library = argc > (absent ? 2 : 1) ? argv[absent ? 2 : 1] : "libcurl.so.4";
  // A restart leaves the programs it starts the caller's LD_PRELOAD, given in PROBE_PRELOAD
  // (none when unset), and nothing of its own.
  const char* want = getenv("PROBE_PRELOAD");
  const char* have = getenv("LD_PRELOAD");
  report(
      "environment",
      !getenv("KAVRI_PRELOADED") && (want ? have && std::strcmp(want, have) == 0 : have == nullptr),
      have ? std::string("LD_PRELOAD=") + have : "");
  exceptions();
  threads();
  randomDevice();
  load(library, absent);
  return failures == 0 ? 0 : 1;
}
