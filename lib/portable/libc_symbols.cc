// Definitions of C library symbols that g++-12's libstdc++.a and libgcc.a refer to but that
// the oldest supported C library (glibc 2.28) lacks. Only portable builds link this; each
// definition is right on every C library, old or new, because the program uses its own
// copy whatever the C library has: the references are resolved when the program is linked
// and the definitions are not exported.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "portable/find_object.h"

#define KAVRI_LOCAL __attribute__((visibility("hidden")))

extern "C" {

// libstdc++ skips atomic reference counting while this is nonzero. The C library clears
// its own copy when a second thread starts; this copy is never set, so atomics are always
// used: correct with any number of threads.
KAVRI_LOCAL char __libc_single_threaded = 0;

KAVRI_LOCAL int _dl_find_object(void* address, kavri::portable::FoundObject* out) {
  return kavri::portable::FindObject(address, out);
}

// std::random_device's default source (glibc 2.36). Like the C library's, it draws on the
// kernel's generator and ends the process rather than return anything weaker.
KAVRI_LOCAL uint32_t arc4random() {
  uint32_t value;
  auto* at = reinterpret_cast<unsigned char*>(&value);
  size_t have = 0;
  while (have < sizeof value) {
    ssize_t n = getrandom(at + have, sizeof value - have, 0);
    if (n > 0) {
      have += static_cast<size_t>(n);
    } else if (n < 0 && errno == ENOSYS) {
      // Kernels before 3.17.
      int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
      if (fd < 0) abort();
      while (have < sizeof value) {
        n = read(fd, at + have, sizeof value - have);
        if (n > 0) {
          have += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
          abort();
        }
      }
      close(fd);
    } else if (n == 0 || errno != EINTR) {
      abort();
    }
  }
  return value;
}

// Before 2.34 the C library has no pthread_once of its own, and kavri does not load
// libpthread unless it needs threads (weak_refs.h); this one serves every C library. States:
// 0 not run, 1 running, 2 running with callers waiting, 3 done. An init that throws leaves
// it not run, and a waiting caller takes over, as with the C library's.
KAVRI_LOCAL int pthread_once(pthread_once_t* once, void (*init)()) {
  static_assert(sizeof(pthread_once_t) == sizeof(std::atomic<int>));
  auto* state = reinterpret_cast<std::atomic<int>*>(once);
  auto wakeAll = [state] {
    syscall(SYS_futex, reinterpret_cast<int*>(state), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
  };
  for (;;) {
    int s = state->load(std::memory_order_acquire);
    if (s == 3) return 0;
    if (s == 0) {
      if (!state->compare_exchange_strong(s, 1, std::memory_order_acquire)) continue;
      struct Undo {
        std::atomic<int>* state;
        decltype(wakeAll)& wake;
        bool done = false;
        ~Undo() {
          if (!done && state->exchange(0, std::memory_order_release) == 2) wake();
        }
      } guard{state, wakeAll};
      init();
      guard.done = true;
      if (state->exchange(3, std::memory_order_release) == 2) wakeAll();
      return 0;
    }
    if (s == 1 && !state->compare_exchange_strong(s, 2, std::memory_order_relaxed)) continue;
    syscall(SYS_futex, reinterpret_cast<int*>(state), FUTEX_WAIT_PRIVATE, 2, nullptr);
  }
}

}  // extern "C"
