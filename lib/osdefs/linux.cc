#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/path.h"
#include "osdefs/osdefs.h"

namespace kavri::osdefs {

namespace {

// Names are drawn at random, so a clash is rare; the bound only stops an endless loop in a
// directory that somehow holds every name tried.
constexpr int kTempAttempts = 10000;

uint64_t kernelRandom() {
  uint64_t v = 0;
  while (getrandom(&v, sizeof v, 0) < 0 && errno == EINTR) {
  }
  return v;
}

}  // namespace

bool LocalInstance::IsSuperuser() const { return geteuid() == 0; }

Result<File> LocalInstance::GetUniqueTempFile() const {
  const std::string dir = getPrivateTmp();
  int err = EEXIST;
  std::string path;
  for (int i = 0; i < kTempAttempts && err == EEXIST; ++i) {
    uint64_t n = s_.random ? s_.random() : kernelRandom();
    path = JoinPath({dir, "kpuc-" + std::to_string(n % 10000000000ULL)});
    // O_EXCL with O_NOFOLLOW: an existing name, a planted symbolic link included, is never
    // opened; another number is tried instead.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The umask may only have taken bits away; owner read and write are needed whatever it is.
      if (::fchmod(fd, 0600) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(FileError("chmod", path, e));
      }
      return File(fd, path);
    }
    err = errno;
  }
  return std::unexpected(FileError("open", path, err));
}

Status LocalInstance::Exec(const std::string& name, const std::vector<std::string>& args) const {
  return runner_(name, args);
}

}  // namespace kavri::osdefs
