#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/format.h"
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

// The checker written into the private directory runs as root. An account that may add,
// remove or rename entries there could put its own code in the checker's place between the
// download and the run, so the directory and its parent must be root's alone (the effective
// user's, which is root wherever a checker is run).
// A sticky directory is allowed for the checker's own directory: there only the owner of an
// entry may remove or rename it.
Status provePrivate(const std::string& dir, bool stickyAllowed) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    // A missing directory is reported by the creation itself.
    if (errno == ENOENT) return std::nullopt;
    return FileError("stat", dir, errno);
  }
  auto notPrivate = [&](const std::string& why) {
    return Error(Format("%s is not private: %s", dir, why));
  };
  if (!S_ISDIR(st.st_mode)) return notPrivate("not a directory");
  if (st.st_uid != ::geteuid()) {
    std::string owner = ::geteuid() == 0 ? "root" : Format("uid %d", ::geteuid());
    return notPrivate(Format("owned by uid %d instead of %s", st.st_uid, owner));
  }
  bool sticky = (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(stickyAllowed && sticky)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return notPrivate(Format(stickyAllowed ? "writable by group or others and not sticky (mode %s)"
                                           : "writable by group or others (mode %s)",
                             std::string(mode)));
  }
  return std::nullopt;
}

}  // namespace

bool LocalInstance::IsSuperuser() const { return geteuid() == 0; }

Result<File> LocalInstance::GetUniqueTempFile() const {
  const std::string dir = getPrivateTmp();
  if (Status err = provePrivate(s_.root, false)) return std::unexpected(*err);
  if (Status err = provePrivate(dir, true)) return std::unexpected(*err);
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
