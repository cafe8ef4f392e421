#include "support/fakehost.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/argv.h"
#include "support/pct.h"

namespace kvrtest {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error("fake host: " + what + ": " + strerror(errno));
}

void mkdirs(const std::string& path, mode_t mode = 0755) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string p = path.substr(0, i);
      if (mkdir(p.c_str(), mode) != 0 && errno != EEXIST) die("mkdir " + p);
    }
  }
}

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string& path, std::string_view data, mode_t mode) {
  mkdirs(parentOf(path));
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) die("create " + path);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t w = write(fd, data.data() + off, data.size() - off);
    if (w <= 0) die("write " + path);
    off += static_cast<size_t>(w);
  }
  close(fd);
  chmod(path.c_str(), mode);
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// Entries of the real /etc that a test host must provide itself.
const std::set<std::string> kPrivateEtc = {
    "passwd",
    "group",
    "shadow",
    "gshadow",
    "passwd-",
    "group-",
    "shadow-",
    "gshadow-",
    "kvr",
    "kavri-release",
    "os-release",
    "lsb-release",
    "debian_version",
    "redhat-release",
    "centos-release",
    "system-release",
    "system-release-cpe",
    "almalinux-release",
    "rocky-release",
    "cloudlinux-release",
    "CloudLinux-release",
    "vzlinux-release",
    "virtuozzo-release",
    "fedora-release",
    "oracle-release",
    "my.cnf",
    "mysql",
    "issue",
    "issue.net",
    "lsb-release.d",
};

// In the child, before exec: the steps that make the fake host. Errors end the child.
class ChildSetup {
 public:
  [[noreturn]] static void fail(const std::string& what) {
    std::string msg = "fake host setup: " + what + ": " + strerror(errno) + "\n";
    (void)!write(2, msg.data(), msg.size());
    _exit(125);
  }

  static void bind(const std::string& from, const std::string& to) {
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      fail("bind " + to);
  }

  // Fills the (empty) directory `target` with links to the entries of `real` and of
  // `fixture`; the fixture wins, directories present in both are merged recursively.
  // A fixture directory holding ".opaque" hides the real entries beside it.
  static void merge(const std::string& real, const std::string& fixture, const std::string& target,
                    const std::set<std::string>& hidden) {
    std::set<std::string> fixtureNames;
    bool opaque = false;
    if (DIR* d = opendir(fixture.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (n == ".opaque") {
          opaque = true;
          continue;
        }
        fixtureNames.insert(n);
      }
      closedir(d);
    }
    for (const std::string& n : fixtureNames) {
      std::string f = fixture + "/" + n, r = real + "/" + n, t = target + "/" + n;
      struct stat fs {
      }, rs{};
      bool fixtureDir = lstat(f.c_str(), &fs) == 0 && S_ISDIR(fs.st_mode);
      bool realDir =
          !opaque && stat(r.c_str(), &rs) == 0 && S_ISDIR(rs.st_mode) && !hidden.count(n);
      if (fixtureDir && realDir) {
        if (mkdir(t.c_str(), 0755) != 0) fail("mkdir " + t);
        merge(r, f, t, {});
      } else if (symlink(f.c_str(), t.c_str()) != 0) {
        fail("symlink " + t);
      }
    }
    if (opaque) return;
    DIR* d = opendir(real.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == ".." || fixtureNames.count(n) || hidden.count(n)) continue;
      std::string t = target + "/" + n;
      if (symlink((real + "/" + n).c_str(), t.c_str()) != 0) fail("symlink " + t);
    }
    closedir(d);
  }

  // Replaces hostDir by a tmpfs holding links to its real entries and the fixture's.
  static void overlay(const std::string& hostDir, const std::string& fixture,
                      const std::string& side, const std::set<std::string>& hidden) {
    bind(hostDir, side);
    if (mount("tmpfs", hostDir.c_str(), "tmpfs", 0, "mode=0755") != 0) fail("tmpfs " + hostDir);
    merge(side, fixture, hostDir, hidden);
  }
};

void removeTree(const std::string& dir) {
  nftw(
      dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
      64, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

// ---- PtySession --------------------------------------------------------------------------

bool PtySession::readSome(std::chrono::milliseconds timeout) {
  if (eof_) return false;
  pollfd p{master_, POLLIN, 0};
  int rc = poll(&p, 1, static_cast<int>(timeout.count()));
  if (rc <= 0) return false;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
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

void PtySession::send(std::string_view keys) {
  size_t off = 0;
  while (off < keys.size()) {
    ssize_t w = write(master_, keys.data() + off, keys.size() - off);
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

// ---- Recorder ----------------------------------------------------------------------------

void Recorder::save() const {
  std::string data;
  for (const std::string& l : lines_) data += l + "\n";
  spit(configPath_, data, 0644);
}

Recorder& Recorder::set(std::string key, std::string line) {
  // Settings given twice replace each other, so a test can change a recorder between runs.
  std::erase_if(lines_, [&](const std::string& l) { return l.starts_with(key + " ") || l == key; });
  lines_.push_back(std::move(line));
  save();
  return *this;
}

Recorder& Recorder::exitWith(int status) { return set("exit", "exit " + std::to_string(status)); }
Recorder& Recorder::killSelf(int signal) {
  return set("signal", "signal " + std::to_string(signal));
}
Recorder& Recorder::prints(std::string_view text) { return set("out", "out " + pct::encode(text)); }
Recorder& Recorder::printsErr(std::string_view text) {
  return set("err", "err " + pct::encode(text));
}
Recorder& Recorder::readStdin() { return set("stdin", "stdin"); }
Recorder& Recorder::floodStdout() { return set("flood", "flood"); }
Recorder& Recorder::sleepMs(int ms) { return set("sleep", "sleep " + std::to_string(ms)); }

Recorder& Recorder::onArgs(std::string_view args, std::string_view out, int status) {
  std::string key = "case " + pct::encode(args);
  return set(key, key + " " + std::to_string(status) + " " + pct::encode(out));
}

Recorder& Recorder::recordEnv(std::vector<std::string> names) {
  for (const std::string& n : names) set("env " + pct::encode(n), "env " + pct::encode(n));
  return *this;
}

// ---- FakeHost ----------------------------------------------------------------------------

std::string FakeHost::toolsDir() { return envOr("KVRTEST_TOOLS", KVRTEST_DEFAULT_TOOLS); }
std::string FakeHost::builtKavri() { return envOr("KAVRI_BIN", KVRTEST_DEFAULT_BIN); }

std::string FakeHost::kavriBinary() {
  struct Launcher {
    std::string path;
    Launcher() {
      if (emulator().empty()) {
        path = builtKavri();
        return;
      }
      path = envOr("TMPDIR", "/tmp") + "/kvrtest-kavri-" + std::to_string(getpid());
      spit(path, "#!/bin/sh\nexec " + kavriShellCommand() + " \"$@\"\n", 0755);
    }
    ~Launcher() {
      if (!emulator().empty()) unlink(path.c_str());
    }
  };
  static const Launcher launcher;
  return launcher.path;
}
std::string FakeHost::sourceDir() { return envOr("KVRTEST_SOURCE", KVRTEST_DEFAULT_SOURCE); }

std::vector<std::string> FakeHost::emulator() {
  std::vector<std::string> words;
  std::istringstream in(envOr("KVRTEST_EMULATOR", ""));
  for (std::string w; in >> w;) words.push_back(w);
  if (!words.empty() && words[0].find('/') == std::string::npos) {
    // execve takes a path: the emulator's name is looked up on PATH here.
    std::istringstream path(envOr("PATH", "/usr/bin:/bin"));
    for (std::string dir; std::getline(path, dir, ':');) {
      if (!dir.empty() && access((dir + "/" + words[0]).c_str(), X_OK) == 0) {
        words[0] = dir + "/" + words[0];
        break;
      }
    }
  }
  return words;
}

std::vector<std::string> FakeHost::kavriCommand() {
  std::vector<std::string> words = emulator();
  if (words.empty()) return {builtKavri()};
  words.insert(words.end(), {"-0", "kavri", std::filesystem::absolute(builtKavri()).string()});
  return words;
}

std::string FakeHost::kavriShellCommand() {
  std::string line;
  for (const std::string& w : kavriCommand()) {
    std::string q = "'";
    for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += (line.empty() ? "" : " ") + q + "'";
  }
  return line;
}

FakeHost::FakeHost() {
  std::string tmpl = envOr("TMPDIR", "/tmp") + "/kvrtest-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) die("mkdtemp");
  dir_ = tmpl;
  chmod(dir_.c_str(), 0755);  // ordinary accounts must reach the fixture and the recorders
  fs_ = dir_ + "/fs";
  scratch_ = dir_ + "/scratch";
  recLog_ = dir_ + "/records";
  for (const char* d : {"/usr/local/kvr", "/etc/kvr", "/var/log", "/root", "/etc", "/usr/bin"}) {
    mkdirs(fs_ + d);
  }
  mkdirs(dir_ + "/mnt/etc");
  mkdirs(dir_ + "/mnt/usr-bin");
  mkdirs(dir_ + "/rec");
  mkdirs(scratch_);
  chmod(scratch_.c_str(), 01777);
  spit(recLog_, "", 0666);
  chmod(recLog_.c_str(), 0666);
}

FakeHost::~FakeHost() {
  if (::testing::Test::HasFailure() || getenv("KVRTEST_KEEP") != nullptr) {
    fprintf(stderr, "fake host kept at %s\n", dir_.c_str());
    return;
  }
  removeTree(dir_);
}

std::string FakeHost::path(std::string_view hostPath) const { return fs_ + std::string(hostPath); }

void FakeHost::write(std::string_view hostPath, std::string_view content, mode_t mode) {
  spit(path(hostPath), content, mode);
}

void FakeHost::mkdir(std::string_view hostPath, mode_t mode) {
  mkdirs(path(hostPath));
  chmod(path(hostPath).c_str(), mode);
}

void FakeHost::symlink(std::string_view target, std::string_view hostPath) {
  std::string p = path(hostPath);
  mkdirs(parentOf(p));
  unlink(p.c_str());
  if (::symlink(std::string(target).c_str(), p.c_str()) != 0) die("symlink " + p);
}

void FakeHost::fifo(std::string_view hostPath) {
  std::string p = path(hostPath);
  mkdirs(parentOf(p));
  unlink(p.c_str());
  if (::mkfifo(p.c_str(), 0644) != 0) die("mkfifo " + p);
}

std::string FakeHost::read(std::string_view hostPath) const { return slurp(path(hostPath)); }

bool FakeHost::exists(std::string_view hostPath) const {
  struct stat st {};
  return lstat(path(hostPath).c_str(), &st) == 0;
}

void FakeHost::trustOnly(std::string_view caPem) {
  write("/etc/ssl/certs/.opaque", "");
  write("/etc/ssl/certs/ca-certificates.crt", caPem);
}

Recorder& FakeHost::recorder(std::string_view hostPath) {
  auto [it, fresh] = recorders_.try_emplace(std::string(hostPath));
  Recorder& r = it->second;
  if (!fresh) return r;
  r.name = std::string(hostPath);
  r.configPath_ = dir_ + "/rec/" + std::to_string(++recorderSeq_) + ".conf";
  r.lines_ = {"name " + pct::encode(hostPath), "log " + pct::encode(recLog_)};
  r.save();
  std::string binary = slurp(toolsDir() + "/kvrtest-recorder");
  if (binary.empty()) die("read recorder binary from " + toolsDir());
  binary += "\nKVRREC:" + r.configPath_ + "\n";
  spit(path(hostPath), binary, 0755);
  return r;
}

std::vector<Record> FakeHost::records() const {
  std::vector<Record> out;
  std::istringstream in(slurp(recLog_));
  std::string line;
  Record cur;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string key, a, b;
    f >> key >> a >> b;
    if (key == "name")
      cur.name = pct::decode(a);
    else if (key == "arg")
      cur.argv.push_back(pct::decode(a));
    else if (key == "env")
      cur.env[pct::decode(a)] = pct::decode(b);
    else if (key == "unset")
      cur.env[pct::decode(a)] = std::nullopt;
    else if (key == "tty")
      cur.tty = a;
    else if (key == "stdin")
      cur.stdinData = pct::decode(a);
    else if (key == "end") {
      out.push_back(std::move(cur));
      cur = Record{};
    }
  }
  return out;
}

void FakeHost::clearRecords() { spit(recLog_, "", 0666); }

void FakeHost::usePhp() { symlink("/usr/bin/php", "/usr/local/kvr/admin/bin/php"); }
void FakeHost::withoutKvradm() { kvradm_ = false; }
void FakeHost::hideEtc(std::string_view name) { hiddenEtc_.emplace_back(name); }
void FakeHost::hideUsrBin(std::string_view name) { hiddenUsrBin_.emplace_back(name); }
void FakeHost::setEnv(std::string name, std::string value) {
  env_[std::move(name)] = std::move(value);
}
void FakeHost::unsetEnv(const std::string& name) { env_[name] = std::nullopt; }

void FakeHost::writeAccounts() const {
  std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n";
  std::string group = "root:x:0:\ndaemon:x:1:\n";
  if (kvradm_) {
    passwd += "kvradm:x:990:990:panel system account:/usr/local/kvr:/bin/false\n";
    group += "kvradm:x:990:\n";
  }
  passwd +=
      "mysql:x:991:991:database server:/nonexistent:/bin/false\n"
      "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
      "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
  group += "mysql:x:991:\nalice:x:1000:\nnogroup:x:65534:\n";
  // A test that wrote its own user database keeps it.
  if (!exists("/etc/passwd")) spit(path("/etc/passwd"), passwd, 0644);
  if (!exists("/etc/group")) spit(path("/etc/group"), group, 0644);
}

RunResult FakeHost::run(const std::vector<std::string>& args, const RunOptions& opts) {
  std::vector<std::string> argv = {kavriBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return exec(argv, opts);
}

RunResult FakeHost::exec(const std::vector<std::string>& program, const RunOptions& opts) {
  writeAccounts();
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
      {"HOME", opts.uid == 0 ? "/root" : scratch_},
      {"LANG", "C.UTF-8"},
      {"TZ", "UTC"},
  };
  if (opts.pty) env["TERM"] = "xterm";
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = getenv(keep)) env[keep] = v;
  }
  for (const auto& [k, v] : env_) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);

  std::string binary = program.at(0);
  std::vector<std::string> argvStrings = program;
  if (binary == kavriBinary()) {
    argvStrings[0] = "kavri";
    // Under an emulator it is started directly, not through the launcher's shell.
    if (std::vector<std::string> emu = kavriCommand(); emu.size() > 1) {
      argvStrings.erase(argvStrings.begin());
      argvStrings.insert(argvStrings.begin(), emu.begin(), emu.end());
      binary = emu[0];
    }
  }

  // Everything the child needs is prepared here: after fork it only makes system calls.
  std::vector<char*> argv = ExecArgv(argvStrings), envp = ExecArgv(envStrings);
  std::set<std::string> hiddenEtc(kPrivateEtc.begin(), kPrivateEtc.end());
  hiddenEtc.insert(hiddenEtc_.begin(), hiddenEtc_.end());
  std::set<std::string> hiddenBin(hiddenUsrBin_.begin(), hiddenUsrBin_.end());
  bool overlayBin = !hiddenBin.empty();
  if (DIR* d = opendir(path("/usr/bin").c_str())) {
    while (dirent* e = readdir(d)) overlayBin |= e->d_name[0] != '.';
    closedir(d);
  }
  gid_t gid = opts.uid == kKvradmUid ? kKvradmUid : opts.uid == kAliceUid ? kAliceUid : opts.uid;
  mkdirs("/usr/local/kvr");

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
  int master = -1, slave = -1;
  if (opts.inheritStdio) {
    // nothing to set up: the child keeps the caller's streams
  } else if (opts.pty) {
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) die("openpty");
    fcntl(master, F_SETFD, FD_CLOEXEC);
  } else {
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) die("pipe");
  }
  if (!opts.inheritStdio && (!opts.pty || opts.ptyStderrPipe) && pipe2(errPipe, O_CLOEXEC) != 0)
    die("pipe");

  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    if (opts.inheritStdio) {
      setpgid(0, 0);
    } else {
      setsid();
    }
    if (opts.inheritStdio) {
      // keep 0, 1, 2
    } else if (opts.pty) {
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(opts.ptyStderrPipe ? errPipe[1] : slave, 2);
    } else {
      dup2(inPipe[0], 0);
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
    }
    if (geteuid() == 0) {
      if (unshare(CLONE_NEWNS) != 0) ChildSetup::fail("unshare");
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        ChildSetup::fail("make private");
      ChildSetup::overlay("/etc", fs_ + "/etc", dir_ + "/mnt/etc", hiddenEtc);
      if (overlayBin)
        ChildSetup::overlay("/usr/bin", fs_ + "/usr/bin", dir_ + "/mnt/usr-bin", hiddenBin);
      unlink("/etc/kvr");
      ::mkdir("/etc/kvr", 0755);
      ChildSetup::bind(fs_ + "/etc/kvr", "/etc/kvr");
      ChildSetup::bind(fs_ + "/usr/local/kvr", "/usr/local/kvr");
      ChildSetup::bind(fs_ + "/var/log", "/var/log");
      ChildSetup::bind(fs_ + "/root", "/root");
    }
    if (opts.personality == "linux32" && personality(PER_LINUX32) < 0)
      ChildSetup::fail("personality");
    if (opts.uid != 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
          setresuid(opts.uid, opts.uid, opts.uid) != 0) {
        ChildSetup::fail("drop privileges");
      }
    }
    if (chdir(scratch_.c_str()) != 0) ChildSetup::fail("chdir");
    execve(binary.c_str(), argv.data(), envp.data());
    ChildSetup::fail("exec " + binary);
  }

  RunResult result;
  auto deadline = Clock::now() + opts.timeout;
  int wstatus = 0;
  bool exited = false;
  auto reap = [&](bool block) {
    if (exited) return;
    struct rusage usage {};
    pid_t r = wait4(pid, &wstatus, block ? 0 : WNOHANG, &usage);
    if (r == pid) {
      exited = true;
      result.peakRssKiB = usage.ru_maxrss;
    }
  };
  auto killAll = [&] {
    result.timedOut = true;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  };

  if (opts.inheritStdio) {
    // An interactive shell in the foreground of the caller's terminal.
    setpgid(pid, pid);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(0, pid);
    reap(true);
    tcsetpgrp(0, getpgrp());
  } else if (opts.pty) {
    close(slave);
    if (errPipe[1] >= 0) close(errPipe[1]);
    PtySession session;
    session.master_ = master;
    if (opts.interact) opts.interact(session);
    while (!session.eof_) {
      if (Clock::now() > deadline) {
        killAll();
        break;
      }
      session.readSome(std::chrono::milliseconds(100));
      reap(false);
      if (exited) {
        // Collect what is still buffered, then stop: a leftover grandchild may keep the terminal.
        while (session.readSome(std::chrono::milliseconds(50))) {
        }
        break;
      }
    }
    result.out = session.transcript_;
    if (errPipe[0] >= 0) {
      fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
      char buf[4096];
      ssize_t n;
      while ((n = ::read(errPipe[0], buf, sizeof buf)) > 0)
        result.err.append(buf, static_cast<size_t>(n));
      close(errPipe[0]);
    }
    close(master);
  } else {
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    std::thread side;
    if (opts.whileRunning) side = std::thread([&] { opts.whileRunning(pid); });
    std::string input = opts.stdinData;
    size_t inOff = 0;
    int fds[3] = {outPipe[0], errPipe[0], inPipe[1]};
    if (input.empty()) {
      close(fds[2]);
      fds[2] = -1;
    } else {
      fcntl(fds[2], F_SETFL, O_NONBLOCK);
    }
    Clock::time_point exitedAt{};
    while (fds[0] >= 0 || fds[1] >= 0) {
      if (Clock::now() > deadline) {
        killAll();
        break;
      }
      reap(false);
      if (exited) {
        if (exitedAt == Clock::time_point{})
          exitedAt = Clock::now();
        else if (Clock::now() - exitedAt > std::chrono::seconds(2))
          break;
      }
      pollfd p[3];
      for (int k = 0; k < 3; ++k) p[k] = {fds[k], static_cast<short>(k == 2 ? POLLOUT : POLLIN), 0};
      poll(p, 3, 100);
      for (int k = 0; k < 2; ++k) {
        if (fds[k] < 0 || !(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        ssize_t n = ::read(fds[k], buf, sizeof buf);
        if (n > 0) {
          (k == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close(fds[k]);
          fds[k] = -1;
        }
      }
      if (fds[2] >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t w = ::write(fds[2], input.data() + inOff, input.size() - inOff);
        if (w > 0) inOff += static_cast<size_t>(w);
        if (w < 0 || inOff == input.size()) {
          close(fds[2]);
          fds[2] = -1;
        }
      }
    }
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
    if (side.joinable()) side.join();
  }
  if (!exited) {
    if (Clock::now() > deadline && !result.timedOut) killAll();
    // The deadline still holds while waiting for the end.
    while (!exited) {
      reap(false);
      if (exited) break;
      if (Clock::now() > deadline) {
        killAll();
        reap(true);
        break;
      }
      usleep(10000);
    }
  }
  kill(-pid, SIGKILL);  // nothing of the run outlives it
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

}  // namespace kvrtest
