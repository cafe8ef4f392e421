#pragma once
// File descriptors and the loops around read(2) and write(2), kept once: every caller
// retries EINTR and handles short writes and size bounds the same way.
#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace kavri {

// An owned file descriptor, closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  // Closes now and gives close(2)'s errno, or 0: a delayed write error (a full disk, a
  // network file system) shows only here.
  int close();

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added, so that no descriptor leaks into a child by accident.
// The error reads "open PATH: no such file or directory".
Result<Fd> OpenFile(const std::string& path, int flags, mode_t mode = 0);

// One read(2), retried on EINTR: the byte count, 0 at the end, or -1 with errno set.
ssize_t ReadSome(int fd, char* buf, size_t size);

inline constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// Appends what fd gives up to its end to out. Returns 0, the errno of a failed read, or
// EFBIG once more than limit bytes came (out then holds the first limit of them). On a
// non-blocking descriptor, "nothing yet" (EAGAIN) ends the reading as the end would.
int ReadAll(int fd, std::string& out, size_t limit);

// What ReadFile is to do besides reading.
struct ReadOptions {
  size_t limit = kNoLimit;
  // Opened with O_NONBLOCK, so that a FIFO without a writer reads as empty instead of
  // hanging.
  bool nonBlocking = false;
  // Only a regular file, as OpenRegularFile opens it.
  bool regularOnly = false;
};

// The whole content of a file. Errors read "open PATH: ...", "read PATH: ..." and, past
// the limit, "read PATH: file too large".
Result<std::string> ReadFile(const std::string& path, const ReadOptions& options);

// Opens path for reading when it is a regular file once links are followed. Anything else
// is refused, without waiting on a FIFO or opening a device: "read PATH: is a directory",
// "read PATH: is a FIFO, not a regular file" (a character device, a block device, a socket).
Result<Fd> OpenRegularFile(const std::string& path);

// Writes all of bytes, retrying EINTR and short writes. Returns 0 or the errno of the
// failed write (EIO when the kernel takes nothing without saying why).
int WriteAll(int fd, std::string_view bytes);

}  // namespace kavri
