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

void WriteOut(std::string_view text) {
  if (std::fflush(stdout) != 0) NoteStdoutError(errno);
  NoteStdoutError(WriteAll(STDOUT_FILENO, text));
}

}  // namespace kavri
