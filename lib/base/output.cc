#include "base/output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/io.h"

namespace kavri {

namespace {
std::atomic<int> stdoutError{0};
}  // namespace

void NoteStdoutError(int err) {
  int none = 0;
  if (err != 0) stdoutError.compare_exchange_strong(none, err);
}

int StdoutError() { return stdoutError.load(); }

void FlushStdout() {
#ifdef __GLIBC__
  // glibc's FILE shows its buffer: the two ends meet when nothing waits (or none was made).
  if (stdout->_IO_write_ptr == stdout->_IO_write_base) return;
#endif
  if (std::fflush(stdout) != 0) NoteStdoutError(errno);
}

void WriteOut(std::string_view text) {
  FlushStdout();
  NoteStdoutError(WriteAll(STDOUT_FILENO, text));
}

}  // namespace kavri
