#include "kavri/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/io.h"
#include "base/layout.h"
#include "base/output.h"
#include "base/trim.h"
#include "kavri/settings.h"

extern char** environ;

namespace kavri {

namespace {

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

// While a child has the terminal, an interrupt or quit typed there goes to the whole
// foreground group, kavri included. The child decides what it means (the database client
// cancels the input line, less its command, tail ends); kavri ignores both meanwhile and ends
// by the child's result afterwards, as system(3) arranges it. Children start with the default
// dispositions, except for a signal kavri itself was started with ignored.
class TerminalSignalsToChild {
 public:
  TerminalSignalsToChild() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigemptyset(&childDefaults_);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], &ignore, &saved_[i]);
      if (saved_[i].sa_handler != SIG_IGN) sigaddset(&childDefaults_, kSignals[i]);
    }
  }
  ~TerminalSignalsToChild() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  TerminalSignalsToChild(const TerminalSignalsToChild&) = delete;
  TerminalSignalsToChild& operator=(const TerminalSignalsToChild&) = delete;

  const sigset_t* childDefaults() const { return &childDefaults_; }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGQUIT};
  struct sigaction saved_[std::size(kSignals)]{};
  sigset_t childDefaults_;
};

// Which of the child's standard descriptors are redirected, and to what.
struct Redirects {
  int in = -1, out = -1, err = -1;
  int extra = -1, extraAs = -1;  // one more descriptor, at number extraAs in the child
  bool withoutSecrets = false;   // leave the database password out of the child's environment
  const sigset_t* sigDefault = nullptr;  // signals the child starts with at their default
};

Redirects withExtras(Redirects r, const ChildExtras& extras) {
  r.extra = extras.fd.get();
  r.extraAs = extras.as;
  r.withoutSecrets |= extras.withoutSecrets;
  return r;
}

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

  // The extra descriptor is placed after the standard streams. A copy numbered above its
  // place is placed instead when it sits where a stream goes (the stream's dup2 would
  // replace it first) or where it is to go (a dup2 onto itself keeps close-on-exec on C
  // libraries before 2.29).
  Fd extraCopy;
  if (redirects.extra >= 0 && (redirects.extra <= 2 || redirects.extra == redirects.extraAs)) {
    extraCopy = Fd(fcntl(redirects.extra, F_DUPFD_CLOEXEC, std::max(3, redirects.extraAs + 1)));
    if (!extraCopy.valid()) return Fail("fcntl: " + ErrnoText(errno));
    redirects.extra = extraCopy.get();
  }

  // What the front end printed so far must reach the terminal before the child's output.
  FlushStdout();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the target, so only the redirected ends reach the child.
  if (redirects.in >= 0) posix_spawn_file_actions_adddup2(&actions, redirects.in, 0);
  if (redirects.out >= 0) posix_spawn_file_actions_adddup2(&actions, redirects.out, 1);
  if (redirects.err >= 0) posix_spawn_file_actions_adddup2(&actions, redirects.err, 2);
  if (redirects.extra >= 0) {
    posix_spawn_file_actions_adddup2(&actions, redirects.extra, redirects.extraAs);
  }
  std::vector<char*> env;
  if (redirects.withoutSecrets) env = environmentWithoutSecrets();
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (redirects.sigDefault) {
    posix_spawnattr_setsigdefault(&attr, redirects.sigDefault);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(),
                       redirects.withoutSecrets ? env.data() : environ);
  posix_spawnattr_destroy(&attr);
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

Status procOpen(const std::string& program, const std::vector<std::string>& args,
                ChildExtras extras) {
  TerminalSignalsToChild terminal;
  Result<pid_t> pid =
      spawn(program, args, withExtras({.sigDefault = terminal.childDefaults()}, extras));
  extras.fd.reset();
  if (!pid) return pid.error();
  return statusOf(waitFor(*pid));
}

Status procOpenPager(const std::string& program, const std::vector<std::string>& args,
                     ChildExtras extras) {
  Result<Pipe> p = makePipe();
  if (!p) return p.error();
  // Both have the terminal; kavri waits for the pager in any case, so that the shell takes
  // the terminal back only once less has quit.
  TerminalSignalsToChild terminal;
  Result<pid_t> command =
      spawn(program, args,
            withExtras({.out = p->write.get(), .sigDefault = terminal.childDefaults()}, extras));
  // The command's own descriptor is gone from kavri before the pager starts.
  extras.fd.reset();
  if (!command) return command.error();
  // Only the command may hold the writing end, so the pager sees the end of its input.
  p->write.reset();

  // The pager can start a shell or an editor: it gets no password meant for the command.
  Result<pid_t> pager =
      spawn(config().pager, config().pagerArgs,
            {.in = p->read.get(), .withoutSecrets = true, .sigDefault = terminal.childDefaults()});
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
                   std::string& output, ChildExtras extras) {
  output.clear();
  Result<Pipe> p = makePipe();
  if (!p) return p.error();
  Result<Fd> null = OpenFile("/dev/null", O_RDWR);
  if (!null) return null.error();
  Result<pid_t> pid =
      spawn(program, args,
            withExtras({.in = null->get(), .out = p->write.get(), .err = null->get()}, extras));
  extras.fd.reset();
  if (!pid) return pid.error();
  p->write.reset();
  // A child that writes without end must not make the front end hang or grow: past the
  // bound it loses its reader and ends with a broken pipe. A failed read ends the
  // capture as the end of the output would; the child's status tells the rest.
  // The output ends with the child, too: a process it left behind holding the pipe (a
  // daemon an installer starts) must not hold kavri, and so a TAB, until that one ends.
  std::optional<int> ended;
  char buf[65536];
  for (;;) {
    pollfd pfd{p->read.get(), POLLIN, 0};
    int ready = poll(&pfd, 1, ended ? 0 : 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      ssize_t n = ReadSome(p->read.get(), buf, sizeof buf);
      if (n <= 0) break;
      size_t room = kMaxCapture - output.size();
      output.append(buf, std::min(static_cast<size_t>(n), room));
      if (static_cast<size_t>(n) > room) break;
    } else if (ended || ready < 0) {
      break;  // the child is gone and nothing more is waiting
    }
    int wstatus = 0;
    if (!ended && waitpid(*pid, &wstatus, WNOHANG) == *pid) ended = wstatus;
  }
  p->read.reset();
  return statusOf(ended ? Result<int>(*ended) : waitFor(*pid));
}

Result<Fd> filledPipe(std::string_view data) {
  Result<Pipe> p = makePipe();
  if (!p) return std::unexpected(p.error());
  int capacity = fcntl(p->write.get(), F_GETPIPE_SZ);
  if (capacity < 0) return Fail("fcntl: " + ErrnoText(errno));
  if (data.size() > static_cast<size_t>(capacity)) {
    return Fail(Format("%d bytes are more than one pipe holds (%d)", data.size(), capacity));
  }
  // Non-blocking all the same: should the buffer hold less than it said, the write fails
  // instead of waiting for a reader that comes only later.
  if (fcntl(p->write.get(), F_SETFL, O_NONBLOCK) != 0) return Fail("fcntl: " + ErrnoText(errno));
  if (int err = WriteAll(p->write.get(), data)) return Fail("write pipe: " + ErrnoText(err));
  if (int err = p->write.close()) return Fail("close pipe: " + ErrnoText(err));
  return std::move(p->read);
}

bool existFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<std::string> getFileContentTrimmed(const std::string& path) {
  // These are small files of the panel (password, version, revision, release): only a
  // regular file is read, so a FIFO cannot hold kavri, and a bound keeps a runaway file from
  // exhausting memory.
  Result<std::string> data = ReadFile(path, {.limit = 16 << 20, .regularOnly = true});
  if (!data) return data;
  return std::string(Trim(*data, kBlanks));
}

namespace {

// A new file beside `dst`, named after it, created exclusively with `mode` (less the umask).
Result<std::pair<Fd, std::string>> createBeside(const std::string& dst, mode_t mode) {
  size_t slash = dst.rfind('/');
  std::string dir = slash == std::string::npos ? "" : dst.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? dst : dst.substr(slash + 1);
  int err = EEXIST;
  for (int i = 0; i < 100 && err == EEXIST; ++i) {
    std::string tmp = Format("%s.%s.kavri-%d-%d", dir, base, getpid(), i);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{Fd(fd), tmp};
    err = errno;
  }
  return std::unexpected(FileError("open", dst, err));
}

}  // namespace

Status copyFile(const std::string& src, const std::string& dst) {
  Result<Fd> in = OpenRegularFile(src);
  if (!in) return in.error();
  struct stat st {};
  if (fstat(in->get(), &st) != 0) return FileError("stat", src, errno);
  // Never more readable than the sample (it may hold secrets).
  Result<std::pair<Fd, std::string>> created = createBeside(dst, st.st_mode & 0777);
  if (!created) return created.error();
  auto& [out, tmp] = *created;
  RemoveOnSignal onSignal(tmp);
  auto failed = [&](Error e) -> Status {
    out.reset();
    unlink(tmp.c_str());
    return e;
  };
  // The panel reads its configuration as the sample's owner: the copy is theirs as well.
  if (fchown(out.get(), st.st_uid, st.st_gid) != 0) return failed(FileError("chown", dst, errno));
  char buf[65536];
  for (;;) {
    ssize_t n = ReadSome(in->get(), buf, sizeof buf);
    if (n < 0) return failed(FileError("read", src, errno));
    if (n == 0) break;
    if (int err = WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(n)))) {
      return failed(FileError("write", dst, err));
    }
  }
  if (int err = out.close()) return failed(FileError("write", dst, err));
  // A link, unlike a rename, never replaces a file that appeared at dst meanwhile.
  if (link(tmp.c_str(), dst.c_str()) != 0) return failed(FileError("open", dst, errno));
  unlink(tmp.c_str());
  return std::nullopt;
}

namespace {

KAVRI_COLD_BSS char removalPath[PATH_MAX];
volatile sig_atomic_t removalArmed = 0;

void removeAndDie(int sig) {
  if (removalArmed) unlink(removalPath);
  signal(sig, SIG_DFL);
  raise(sig);
}

constexpr int kEndingSignals[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,    SIGPIPE, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGXFSZ, SIGVTALRM, SIGPROF};

}  // namespace

static_assert(std::size(kEndingSignals) == RemoveOnSignal::kSignals);

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  if (path.size() < sizeof removalPath) {
    std::memcpy(removalPath, path.c_str(), path.size() + 1);
    removalArmed = 1;
  }
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    int sig = kEndingSignals[i];
    sigaction(sig, nullptr, &saved_[i]);
    if (saved_[i].sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = removeAndDie;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

RemoveOnSignal::~RemoveOnSignal() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &saved_[i], nullptr);
  }
  removalArmed = 0;
}

}  // namespace kavri
