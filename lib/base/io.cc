/*
 * Wraps the descriptor system calls so that callers get a whole result or an error. ReadFile opens
 * a file as an Fd, drains it through ReadAll, which loops over ReadSome, and leaves the closing to
 * the Fd on every return path. The loops return bare errno values; the functions that know the
 * path turn them into messages.
 */
#include "base/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kavri {

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int Fd::close() {
  if (fd_ < 0) return 0;
  // No retry on EINTR: the descriptor is gone whatever close(2) says.
  int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

Result<Fd> OpenFile(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(FileError("open", path, errno));
  return Fd(fd);
}

ssize_t ReadSome(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int ReadAll(int fd, std::string& out, size_t limit) {
  const size_t base = out.size();
  char buf[65536];
  for (;;) {
    ssize_t n = ReadSome(fd, buf, sizeof buf);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
    if (n == 0) return 0;
    size_t got = static_cast<size_t>(n);
    // Cannot wrap around, as out never grows by more than limit. With limit 10 and 11 bytes read,
    // room is 10: ten are kept and EFBIG is returned. With exactly 10 bytes, room drops to 0 and
    // the next read finds the end, which gives 0.
    size_t room = limit - (out.size() - base);
    if (got > room) {
      out.append(buf, room);
      return EFBIG;
    }
    out.append(buf, got);
  }
}

namespace {

Status regularOnly(const std::string& path, mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return FileError("read", path, EISDIR);
  std::string_view kind = S_ISFIFO(mode)   ? "a FIFO"
                          : S_ISCHR(mode)  ? "a character device"
                          : S_ISBLK(mode)  ? "a block device"
                          : S_ISSOCK(mode) ? "a socket"
                                           : "of an unknown kind";
  return Error("read " + path + ": is " + std::string(kind) + ", not a regular file");
}

}  // namespace

Result<Fd> OpenRegularFile(const std::string& path) {
  // Looked at before opening, since a socket cannot be opened at all; and again once open, in
  // case the name was replaced meanwhile. Non-blocking, so that a FIFO put there in between
  // cannot hold the caller either.
  struct stat st {};
  // A failed stat is passed over here; for a missing file the open below then reports the error as
  // "open PATH: ...".
  if (::stat(path.c_str(), &st) == 0) {
    if (Status err = regularOnly(path, st.st_mode)) return std::unexpected(*err);
  }
  Result<Fd> fd = OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return fd;
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(FileError("stat", path, errno));
  if (Status err = regularOnly(path, st.st_mode)) return std::unexpected(*err);
  return fd;
}

Result<std::string> ReadFile(const std::string& path, const ReadOptions& options) {
  // regularOnly takes precedence: OpenRegularFile adds O_NONBLOCK by itself, so nonBlocking
  // changes nothing then.
  Result<Fd> fd = options.regularOnly
                      ? OpenRegularFile(path)
                      : OpenFile(path, O_RDONLY | (options.nonBlocking ? O_NONBLOCK : 0));
  if (!fd) return std::unexpected(fd.error());
  std::string content;
  if (int err = ReadAll(fd->get(), content, options.limit)) {
    return std::unexpected(FileError("read", path, err));
  }
  return content;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN from a non-blocking descriptor ends the writing too, and the caller does not learn
    // how many bytes went out before it.
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace kavri
