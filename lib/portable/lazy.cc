#include "portable/lazy.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/format.h"

namespace kavri::portable {

namespace {

// Set while the program runs again with the libraries preloaded: "-" when LD_PRELOAD was
// unset before, otherwise "+" and its value.
constexpr const char* kMarker = "KAVRI_PRELOADED";
constexpr const char* kPreload = "libpthread.so.0 libdl.so.2";
bool restarted = false;

// The programs this one starts get the caller's LD_PRELOAD back.
__attribute__((constructor)) void restorePreload() {
  const char* marker = getenv(kMarker);
  if (!marker) return;
  restarted = true;
  if (marker[0] == '+') {
    setenv("LD_PRELOAD", marker + 1, 1);
  } else {
    unsetenv("LD_PRELOAD");
  }
  unsetenv(kMarker);
}

}  // namespace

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
  std::string preload = kPreload;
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
