#include "support/host_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/io.h"

namespace kvrtest {

namespace {

using Clock = std::chrono::steady_clock;
using kavri::Fd;

[[noreturn]] void die(const std::string& what, int err = errno) {
  throw std::runtime_error("fake host: " + what + ": " + strerror(err));
}

// ---- Planning the namespace ----------------------------------------------------------------

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

bool isDir(const std::string& path, bool followLinks) {
  std::error_code ec;
  auto st =
      followLinks ? std::filesystem::status(path, ec) : std::filesystem::symlink_status(path, ec);
  return std::filesystem::is_directory(st);
}

// A directory to fill with links: the parent reads the real one at `real`, and the child's
// links reach it at `realLink`, where it is bound aside once the target hides it.
struct MergeDirs {
  std::string real, realLink, fixture, target;

  MergeDirs entry(const std::string& name) const {
    return {real + "/" + name, realLink + "/" + name, fixture + "/" + name, target + "/" + name};
  }
};

void planMerge(const MergeDirs& d, const std::set<std::string>& hidden,
               std::vector<MountStep>& steps) {
  std::set<std::string> fixtureNames;
  bool opaque = false;
  for (std::string& n : entriesOf(d.fixture)) {
    if (n == ".opaque")
      opaque = true;
    else
      fixtureNames.insert(std::move(n));
  }
  for (const std::string& n : fixtureNames) {
    MergeDirs e = d.entry(n);
    if (isDir(e.fixture, false) && !opaque && !hidden.contains(n) && isDir(e.real, true)) {
      steps.push_back({MountStep::kMkdir, "", e.target});
      planMerge(e, {}, steps);
    } else {
      steps.push_back({MountStep::kSymlink, e.fixture, e.target});
    }
  }
  if (opaque) return;
  for (const std::string& n : entriesOf(d.real)) {
    if (fixtureNames.contains(n) || hidden.contains(n)) continue;
    steps.push_back({MountStep::kSymlink, d.realLink + "/" + n, d.target + "/" + n});
  }
}

// ---- The child, from fork to exec ----------------------------------------------------------

// Steps of the child besides its mounts, which are numbered from 0.
enum ChildStep : int {
  kSession = -1,
  kStreams = -2,
  kPersonality = -3,
  kPrivileges = -4,
  kWorkDir = -5,
  kExec = -6
};

// What a child that failed before its exec tells the parent.
struct ChildFailure {
  int step;
  int err;
};

// What the child takes as its controlling terminal and its standard streams (-1: none, or
// the caller's own). With the caller's own it stays in the caller's session, in a process
// group of its own that the caller puts in the foreground.
struct ChildStreams {
  bool ownSession = true;
  int terminal = -1;
  std::array<int, 3> stdio{-1, -1, -1};
  std::vector<int> inherited;  // to close on exec: see inheritedDescriptors
};

// Descriptors above 2 that the test program was given open (by ctest, a shell, a terminal
// emulator) and that would pass on into every program it starts: a program on a real host
// gets its standard streams only, and tests of what reaches kavri's children count on that.
std::vector<int> inheritedDescriptors() {
  std::vector<int> fds;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(e.path().filename().c_str());
    int flags = fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.push_back(fd);
  }
  return fds;
}

std::string describe(const ChildPlan& plan, int step) {
  switch (step) {
    case kSession:
      return "new session";
    case kStreams:
      return "standard streams";
    case kPersonality:
      return "personality";
    case kPrivileges:
      return "drop privileges";
    case kWorkDir:
      return "chdir " + plan.workDir;
    case kExec:
      return "exec " + plan.binary;
  }
  const MountStep& s = plan.mounts.at(static_cast<size_t>(step));
  switch (s.kind) {
    case MountStep::kUnshare:
      return "unshare";
    case MountStep::kMakePrivate:
      return "make private";
    case MountStep::kBind:
      return "bind " + s.to;
    case MountStep::kTmpfs:
      return "tmpfs " + s.to;
    case MountStep::kMkdir:
      return "mkdir " + s.to;
    case MountStep::kSymlink:
      return "symlink " + s.to;
    case MountStep::kRemove:
      return "remove " + s.to;
  }
  return "step " + std::to_string(step);
}

bool apply(const MountStep& s) {
  switch (s.kind) {
    case MountStep::kUnshare:
      return unshare(CLONE_NEWNS) == 0;
    case MountStep::kMakePrivate:
      return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    case MountStep::kBind:
      return mount(s.from.c_str(), s.to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    case MountStep::kTmpfs:
      return mount("tmpfs", s.to.c_str(), "tmpfs", 0, "mode=0755") == 0;
    case MountStep::kMkdir:
      return mkdir(s.to.c_str(), 0755) == 0;
    case MountStep::kSymlink:
      return symlink(s.from.c_str(), s.to.c_str()) == 0;
    case MountStep::kRemove:
      return unlink(s.to.c_str()) == 0;
  }
  return false;
}

[[noreturn]] void childFailed(int report, int step) {
  ChildFailure f{step, errno};
  (void)!write(report, &f, sizeof f);
  _exit(125);
}

// Only system calls from here to exec; the report pipe closes on exec, telling the parent
// that the child has started.
[[noreturn]] void becomeChild(const ChildPlan& plan, const ChildStreams& streams, char* const* argv,
                              char* const* envp, int report) {
  if (streams.ownSession ? setsid() < 0 : setpgid(0, 0) != 0) childFailed(report, kSession);
  if (streams.terminal >= 0 && ioctl(streams.terminal, TIOCSCTTY, 0) != 0)
    childFailed(report, kStreams);
  for (int k = 0; k < 3; ++k) {
    if (streams.stdio[k] >= 0 && dup2(streams.stdio[k], k) < 0) childFailed(report, kStreams);
  }
  for (int fd : streams.inherited) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) childFailed(report, kStreams);
  }
  for (size_t i = 0; i < plan.mounts.size(); ++i) {
    if (!apply(plan.mounts[i]) && !plan.mounts[i].mayFail) childFailed(report, static_cast<int>(i));
  }
  if (plan.linux32 && personality(PER_LINUX32) < 0) childFailed(report, kPersonality);
  if (plan.uid != 0) {
    gid_t gid = plan.uid;
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(plan.uid, plan.uid, plan.uid) != 0) {
      childFailed(report, kPrivileges);
    }
  }
  if (chdir(plan.workDir.c_str()) != 0) childFailed(report, kWorkDir);
  execve(plan.binary.c_str(), argv, envp);
  childFailed(report, kExec);
}

// ---- The parent's side ---------------------------------------------------------------------

struct Pipe {
  Fd read, write;
};

Pipe makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) die("pipe");
  return {Fd(fds[0]), Fd(fds[1])};
}

// The standard streams of a run: a terminal, or pipes, or none (the caller's own).
struct Streams {
  Fd master, slave;
  Pipe in, out, err;

  explicit Streams(const RunOptions& opts) {
    if (opts.inheritStdio) return;
    if (opts.pty) {
      openTerminal();
    } else {
      in = makePipe();
      out = makePipe();
    }
    if (!opts.pty || opts.ptyStderrPipe) err = makePipe();
  }

  void openTerminal() {
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    int m = -1, s = -1;
    if (openpty(&m, &s, nullptr, nullptr, &ws) != 0) die("openpty");
    master = Fd(m);
    slave = Fd(s);
    // Only the standard streams the child takes may reach the program.
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(s, F_SETFD, FD_CLOEXEC);
  }

  ChildStreams childSide() const {
    ChildStreams c;
    if (slave.valid()) {
      c.terminal = slave.get();
      c.stdio = {slave.get(), slave.get(), err.write.valid() ? err.write.get() : slave.get()};
    } else if (out.write.valid()) {
      c.stdio = {in.read.get(), out.write.get(), err.write.get()};
    } else {
      c.ownSession = false;
    }
    c.inherited = inheritedDescriptors();
    return c;
  }

  // Once the child has them: each end held here too would keep the other side from its end.
  void closeChildSide() {
    slave.reset();
    in.read.reset();
    out.write.reset();
    err.write.reset();
  }
};

// The started program and everything it starts (its own session or process group): reaped
// once, and killed with all of it when the run ends.
class Child {
 public:
  Child(pid_t pid, Clock::time_point deadline) : pid_(pid), deadline_(deadline) {}
  ~Child() {
    if (!reaped_) {
      kill(pid_, SIGKILL);
      wait();
    }
    kill(-pid_, SIGKILL);  // nothing of the run outlives it
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool late() const { return Clock::now() > deadline_; }

  // Reaps the program if it has ended, without waiting; true once it has.
  bool ended() { return reaped_ || reap(WNOHANG); }
  void wait() {
    while (!reaped_ && !reap(0) && errno == EINTR) {
    }
  }
  void killAll() {
    timedOut_ = true;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
  }
  // Waits for the end, the deadline still holding.
  void finish() {
    while (!ended()) {
      if (late()) {
        killAll();
        wait();
        return;
      }
      usleep(10000);
    }
  }
  void report(RunResult& r) const {
    r.timedOut = timedOut_;
    r.peakRssKiB = peakRssKiB_;
    if (WIFEXITED(wstatus_)) r.status = WEXITSTATUS(wstatus_);
    if (WIFSIGNALED(wstatus_)) r.signal = WTERMSIG(wstatus_);
  }

 private:
  pid_t pid_;
  Clock::time_point deadline_;
  bool reaped_ = false, timedOut_ = false;
  int wstatus_ = 0;
  long peakRssKiB_ = 0;

  bool reap(int flags) {
    struct rusage usage {};
    if (wait4(pid_, &wstatus_, flags, &usage) != pid_) return false;
    reaped_ = true;
    peakRssKiB_ = usage.ru_maxrss;
    return true;
  }
};

// One read from a stream poll found ready; its end, or a failure, closes it.
void gather(Fd& fd, short revents, std::string& into) {
  if (!fd.valid() || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
  char buf[65536];
  ssize_t n = kavri::ReadSome(fd.get(), buf, sizeof buf);
  if (n > 0)
    into.append(buf, static_cast<size_t>(n));
  else
    fd.reset();
}

// One write to standard input when poll found room; the last byte, or a failure, closes it.
// A program that ends without reading its input is no fault of the test's: the write that
// finds the reader gone must fail with EPIPE, not end the test by SIGPIPE, so the signal is
// blocked in this thread for the write and a pending one it raised is taken back.
void feed(Fd& fd, short revents, std::string_view& pending) {
  if (!fd.valid() || (revents & (POLLOUT | POLLHUP | POLLERR)) == 0) return;
  if ((revents & POLLOUT) == 0) {
    fd.reset();
    return;
  }
  sigset_t pipeOnly, old, pendingBefore;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  sigpending(&pendingBefore);
  ssize_t n = write(fd.get(), pending.data(), pending.size());
  if (n < 0 && errno == EPIPE && sigismember(&pendingBefore, SIGPIPE) == 0) {
    timespec now{0, 0};
    sigtimedwait(&pipeOnly, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (n > 0) pending.remove_prefix(static_cast<size_t>(n));
  if (n < 0 || pending.empty()) fd.reset();
}

}  // namespace

void PlanOverlay(const std::string& hostDir, const std::string& fixture, const std::string& side,
                 const std::set<std::string>& hidden, std::vector<MountStep>& steps) {
  steps.push_back({MountStep::kBind, hostDir, side});
  steps.push_back({MountStep::kTmpfs, "", hostDir});
  planMerge({hostDir, side, fixture, hostDir}, hidden, steps);
}

// ---- A run ---------------------------------------------------------------------------------

class HostRun {
 public:
  explicit HostRun(const RunOptions& opts) : opts_(opts), streams_(opts) {}
  ~HostRun() {
    if (lentTerminal_) tcsetpgrp(0, getpgrp());
  }
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;

  RunResult run(const ChildPlan& plan) {
    start(plan);
    // Before the exec: an interactive shell stops itself when it starts in the background.
    if (opts_.inheritStdio) lendTerminal();
    awaitExec(plan);
    if (opts_.inheritStdio)
      child_->wait();
    else if (opts_.pty)
      onTerminal();
    else
      throughPipes();
    child_->finish();
    child_->report(result_);
    return std::move(result_);
  }

 private:
  const RunOptions& opts_;
  Streams streams_;
  std::optional<Child> child_;
  Fd report_;  // from the child until its exec
  bool lentTerminal_ = false;
  RunResult result_;

  void start(const ChildPlan& plan) {
    std::vector<char*> argv = ExecArgv(plan.argv), envp = ExecArgv(plan.env);
    ChildStreams childStreams = streams_.childSide();
    Pipe report = makePipe();
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) becomeChild(plan, childStreams, argv.data(), envp.data(), report.write.get());
    child_.emplace(pid, Clock::now() + opts_.timeout);
    streams_.closeChildSide();
    report_ = std::move(report.read);
  }

  // The report pipe ends without a word once the exec has succeeded.
  void awaitExec(const ChildPlan& plan) {
    std::string said;
    kavri::ReadAll(report_.get(), said, sizeof(ChildFailure));
    report_.reset();
    if (said.size() < sizeof(ChildFailure)) return;
    ChildFailure f{};
    std::memcpy(&f, said.data(), sizeof f);
    child_->wait();
    die("setup: " + describe(plan, f.step), f.err);
  }

  // The caller's terminal, to an interactive shell in the foreground, for as long as it
  // takes; the caller takes it back when the run ends.
  void lendTerminal() {
    pid_t pid = child_->pid();
    setpgid(pid, pid);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(0, pid);
    lentTerminal_ = true;
  }

  // The test drives the terminal; then it is read until the program has ended, and what it
  // left buffered is collected (a process it left behind may keep the terminal open).
  void onTerminal() {
    PtySession session;
    session.master_ = streams_.master.get();
    if (opts_.interact) opts_.interact(session);
    while (!session.eof_) {
      if (child_->late()) {
        child_->killAll();
        break;
      }
      session.readSome(std::chrono::milliseconds(100));
      if (child_->ended()) {
        while (session.readSome(std::chrono::milliseconds(50))) {
        }
        break;
      }
    }
    result_.out = std::move(session.transcript_);
    if (const Fd& err = streams_.err.read; err.valid()) {
      // Only what is there: a process left behind may hold the pipe open.
      fcntl(err.get(), F_SETFL, O_NONBLOCK);
      kavri::ReadAll(err.get(), result_.err, kavri::kNoLimit);
    }
  }

  // Feeds standard input and gathers standard output and error until both end, or two
  // seconds after the program ended (a process it left behind may hold them), or the deadline.
  void throughPipes() {
    std::jthread side;
    if (opts_.whileRunning) side = std::jthread([this] { opts_.whileRunning(child_->pid()); });
    Fd &out = streams_.out.read, &err = streams_.err.read, &in = streams_.in.write;
    std::string_view pending = opts_.stdinData;
    if (pending.empty())
      in.reset();
    else
      fcntl(in.get(), F_SETFL, O_NONBLOCK);
    std::optional<Clock::time_point> endedAt;
    while (out.valid() || err.valid()) {
      if (child_->late()) {
        child_->killAll();
        break;
      }
      if (child_->ended()) {
        if (!endedAt)
          endedAt = Clock::now();
        else if (Clock::now() - *endedAt > std::chrono::seconds(2))
          break;
      }
      pollfd p[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {in.get(), POLLOUT, 0}};
      poll(p, 3, 100);
      gather(out, p[0].revents, result_.out);
      gather(err, p[1].revents, result_.err);
      feed(in, p[2].revents, pending);
    }
  }
};

RunResult RunOnHost(const ChildPlan& plan, const RunOptions& opts) {
  return HostRun(opts).run(plan);
}

// ---- PtySession ----------------------------------------------------------------------------

bool PtySession::readSome(std::chrono::milliseconds timeout) {
  if (eof_) return false;
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buf[4096];
  ssize_t n = kavri::ReadSome(master_, buf, sizeof buf);
  if (n <= 0) {
    eof_ = true;  // EIO: every process holding the terminal has gone
    return false;
  }
  transcript_.append(buf, static_cast<size_t>(n));
  return true;
}

bool PtySession::expect(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t at = transcript_.find(text, consumed_);
    if (at != std::string::npos) {
      consumed_ = at + text.size();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || eof_) return false;
    readSome(left);
  }
}

void PtySession::send(std::string_view keys) { kavri::WriteAll(master_, keys); }

}  // namespace kvrtest
