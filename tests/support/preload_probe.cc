// A library that must never be loaded into a program kavri starts: loaded, it records so in
// the file KVRTEST_PRELOAD_MARK names.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

__attribute__((constructor)) static void loaded() {
  const char* mark = getenv("KVRTEST_PRELOAD_MARK");
  if (mark == nullptr) return;
  int fd = open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  char exe[512];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\n';
    (void)!write(fd, exe, static_cast<size_t>(n) + 1);
  }
  close(fd);
}
