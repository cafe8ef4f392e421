#include "kavri/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/format.h"
#include "kavri/settings.h"

extern char** environ;

namespace kavri {

namespace {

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
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The path a program text names: itself when it holds a "/", else the first
// executable of that name in PATH (an empty PATH element means the current directory).
Result<std::string> lookPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* env = getenv("PATH");
  std::string_view dirs = env != nullptr ? env : "";
  if (!program.empty() && env != nullptr) {
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string_view::npos) end = dirs.size();
      std::string dir(dirs.substr(start, end - start));
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
      if (isExecutableFile(candidate)) return candidate;
      start = end + 1;
    }
  }
  return Fail(Format("exec: %q: executable file not found in $PATH", program));
}

// Which of the child's standard descriptors are redirected, and to what.
struct Redirects {
  int in = -1, out = -1, err = -1;
  bool withoutSecrets = false;  // leave the database password out of the child's environment
};

// Variables only the program they were set for may see.
constexpr std::string_view kSecretVariables[] = {"MYSQL_PWD"};

std::vector<char*> environmentWithoutSecrets() {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool secret = false;
    for (std::string_view name : kSecretVariables) {
      secret |= entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    }
    if (!secret) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    Redirects redirects) {
  Result<std::string> path = lookPath(program);
  if (!path) return std::unexpected(path.error());

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // What the front end printed so far must reach the terminal before the child's output.
  fflush(stdout);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the target, so only the redirected ends reach the child.
  if (redirects.in >= 0) posix_spawn_file_actions_adddup2(&actions, redirects.in, 0);
  if (redirects.out >= 0) posix_spawn_file_actions_adddup2(&actions, redirects.out, 1);
  if (redirects.err >= 0) posix_spawn_file_actions_adddup2(&actions, redirects.err, 2);
  std::vector<char*> env;
  if (redirects.withoutSecrets) env = environmentWithoutSecrets();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), &actions, nullptr, argv.data(),
                       redirects.withoutSecrets ? env.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail("fork/exec " + *path + ": " + ErrnoText(rc));
  return pid;
}

Error childEnded(int wstatus) {
  if (WIFSIGNALED(wstatus)) {
    int sig = WTERMSIG(wstatus);
    bool core = WCOREDUMP(wstatus);
    std::string msg = "signal: " + SignalText(sig);
    if (core) msg += " (core dumped)";
    return Error(std::move(msg), ChildEnd{true, sig});
  }
  int code = WEXITSTATUS(wstatus);
  return Error("exit status " + std::to_string(code), ChildEnd{false, code});
}

Result<int> waitFor(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return Fail("wait: " + ErrnoText(errno));
  }
  return wstatus;
}

Status statusOf(const Result<int>& waited) {
  if (!waited) return waited.error();
  if (WIFEXITED(*waited) && WEXITSTATUS(*waited) == 0) return std::nullopt;
  return childEnded(*waited);
}

constexpr size_t kMaxCapture = 16 << 20;

}  // namespace

Status procOpen(const std::string& program, const std::vector<std::string>& args) {
  Result<pid_t> pid = spawn(program, args, {});
  if (!pid) return pid.error();
  return statusOf(waitFor(*pid));
}

Status procOpenPager(const std::string& program, const std::vector<std::string>& args) {
  Result<Pipe> p = makePipe();
  if (!p) return p.error();
  Result<pid_t> command = spawn(program, args, {.out = p->write.get()});
  if (!command) return command.error();
  // Only the command may hold the writing end, so the pager sees the end of its input.
  p->write.reset();

  // The pager can start a shell or an editor: it gets no password meant for the command.
  Result<pid_t> pager =
      spawn(config.pager, config.pagerArgs, {.in = p->read.get(), .withoutSecrets = true});
  // Nor may the front end hold the reading end: a command writing after the pager
  // has gone must get a broken pipe instead of blocking forever.
  p->read.reset();
  if (!pager) return pager.error();
  if (Status s = statusOf(waitFor(*pager))) return s;

  Result<int> waited = waitFor(*command);
  // The user leaving the pager before the end is not a failure of the command.
  if (waited && WIFSIGNALED(*waited) && WTERMSIG(*waited) == SIGPIPE) return std::nullopt;
  return statusOf(waited);
}

Status procCapture(const std::string& program, const std::vector<std::string>& args,
                   std::string& output) {
  output.clear();
  Result<Pipe> p = makePipe();
  if (!p) return p.error();
  Fd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null.get() < 0) return FileError("open", "/dev/null", errno);
  Result<pid_t> pid =
      spawn(program, args, {.in = null.get(), .out = p->write.get(), .err = null.get()});
  if (!pid) return pid.error();
  p->write.reset();
  char buf[65536];
  for (;;) {
    ssize_t n = read(p->read.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A child that writes without end must not make the front end hang or grow:
    // past the bound it loses its reader and ends with a broken pipe.
    if (output.size() + static_cast<size_t>(n) > kMaxCapture) break;
    output.append(buf, static_cast<size_t>(n));
  }
  p->read.reset();
  return statusOf(waitFor(*pid));
}

bool existFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<std::string> getFileContentTrimmed(const std::string& path) {
  // These are small files of the panel (password, version, revision); a bound keeps a
  // link to a device or a runaway file from exhausting memory.
  constexpr size_t kMaxFile = 16 << 20;
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(FileError("open", path, errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(FileError("read", path, errno));
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxFile) return std::unexpected(FileError("read", path, EFBIG));
  }
  constexpr std::string_view kCut = " \t\n";
  size_t first = data.find_first_not_of(kCut);
  if (first == std::string::npos) return std::string();
  size_t last = data.find_last_not_of(kCut);
  return data.substr(first, last - first + 1);
}

Status copyFile(const std::string& src, const std::string& dst) {
  Fd in(open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return FileError("open", src, errno);
  struct stat st {};
  if (fstat(in.get(), &st) != 0) return FileError("stat", src, errno);
  // Never more readable than the sample (it may hold secrets), and never over a
  // file that appeared since the caller found it missing.
  Fd out(open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
  if (out.get() < 0) return FileError("open", dst, errno);

  auto failed = [&](Error e) -> Status {
    out.reset();
    unlink(dst.c_str());
    return e;
  };
  char buf[65536];
  for (;;) {
    ssize_t n = read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(FileError("read", src, errno));
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out.get(), buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failed(FileError("write", dst, errno));
      off += w;
    }
  }
  // A delayed write error (a full disk, a network file system) shows only at close.
  if (close(out.release()) != 0) {
    int err = errno;
    unlink(dst.c_str());
    return FileError("write", dst, err);
  }
  return std::nullopt;
}

}  // namespace kavri
