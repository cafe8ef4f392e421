#include "portable/lazy.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"

namespace kavri::portable {

namespace {

// Set while the program runs again with the libraries preloaded: "-" when LD_PRELOAD was
// unset before, otherwise "+" and its value.
constexpr const char* kMarker = "KAVRI_PRELOADED";
constexpr std::string_view kPreload = "libpthread.so.0 libdl.so.2";
bool restarted = false;

#ifdef KAVRI_PORTABLE
// Whether the C library itself has threads and dlopen (2.34 and later), so that no restart
// is ever made.
bool cLibraryHasThreads() {
  const char* v = gnu_get_libc_version();
  int major = std::atoi(v);
  const char* dot = std::strchr(v, '.');
  int minor = dot != nullptr ? std::atoi(dot + 1) : 0;
  return major > 2 || (major == 2 && minor >= 34);
}
#endif

// The marker comes from outside on any start but the restart, and whoever can set it cannot
// be allowed to choose the LD_PRELOAD of the programs kavri starts (as root): it is honoured
// only in a restart and only as the restart set it.
__attribute__((constructor)) void restorePreload() {
  const char* marker = getenv(kMarker);
  if (!marker) return;
  const std::string value = marker;
  unsetenv(kMarker);
#ifdef KAVRI_PORTABLE
  const char* preload = getenv("LD_PRELOAD");
  if (!IsRestartMarker(value, preload ? preload : "", cLibraryHasThreads())) return;
  restarted = true;
  if (value[0] == '+') {
    setenv("LD_PRELOAD", value.c_str() + 1, 1);
  } else {
    unsetenv("LD_PRELOAD");
  }
#endif
}

}  // namespace

bool IsRestartMarker(std::string_view marker, std::string_view preload, bool cHasThreads) {
  if (cHasThreads) return false;
  // The restart writes kPreload, then a blank and the caller's LD_PRELOAD; a launcher that
  // starts the program as the restart would (under an emulator) may write ":" for a blank.
  auto separator = [](char c) { return c == ' ' || c == ':'; };
  constexpr std::string_view kFirst = "libpthread.so.0", kSecond = "libdl.so.2";
  if (!preload.starts_with(kFirst) || preload.size() <= kFirst.size() ||
      !separator(preload[kFirst.size()])) {
    return false;
  }
  std::string_view rest = preload.substr(kFirst.size() + 1);
  if (!rest.starts_with(kSecond)) return false;
  rest.remove_prefix(kSecond.size());
  if (marker == "-") return rest.empty();
  if (!marker.starts_with('+')) return false;
  std::string_view callers = marker.substr(1);
  if (callers.empty()) return rest.empty();
  return rest.size() == callers.size() + 1 && separator(rest[0]) && rest.substr(1) == callers;
}

bool HaveThreadsAndLoader() {
#ifdef KAVRI_PORTABLE
  return &pthread_create != nullptr && &pthread_join != nullptr && &dlopen != nullptr &&
         &dlsym != nullptr && &dlerror != nullptr && &dlclose != nullptr;
#else
  return true;  // linked with them
#endif
}

Status NeedThreadsAndLoader() {
  if (HaveThreadsAndLoader()) return std::nullopt;
  const std::string why = Format("the thread and loader libraries (%s) cannot be loaded", kPreload);
  if (restarted) return Error(why);
  // The arguments as the program was started with them.
  std::string cmdline;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(Format("%s: /proc/self/cmdline: %s", why, ErrnoText(errno)));
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) cmdline.append(buf, static_cast<size_t>(n));
  close(fd);
  std::vector<char*> argv;
  for (size_t at = 0; at < cmdline.size();) {
    argv.push_back(&cmdline[at]);
    size_t end = cmdline.find('\0', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  argv.push_back(nullptr);

  const char* old = getenv("LD_PRELOAD");
  std::string marker = old ? std::string("+") + old : "-";
  std::string preload(kPreload);
  if (old && *old) preload += std::string(" ") + old;
  setenv(kMarker, marker.c_str(), 1);
  setenv("LD_PRELOAD", preload.c_str(), 1);
  execv("/proc/self/exe", argv.data());
  int err = errno;
  // Still here: the environment goes back as it was.
  unsetenv(kMarker);
  if (old) {
    setenv("LD_PRELOAD", old, 1);
  } else {
    unsetenv("LD_PRELOAD");
  }
  return Error(Format("%s: start again: %s", why, ErrnoText(err)));
}

}  // namespace kavri::portable
