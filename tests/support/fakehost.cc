/*
 * Builds a temporary fixture tree and runs programs on it as if it were a host's file system. The
 * setters only write files under fs_ or note settings in members; nothing is mounted until exec,
 * which turns both into a ChildPlan of command line, environment and mount steps and hands it to
 * RunOnHost. Recorders are program copies placed in the tree, and records() parses the one log
 * they are all pointed at. Whatever a program should see must therefore be set before the exec
 * that starts it. The tree goes with the FakeHost, unless a test failed or KVRTEST_KEEP is set.
 */
#include "support/fakehost.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>

#include "base/io.h"
#include "support/argv.h"
#include "support/host_run.h"
#include "support/pct.h"

namespace kvrtest {

namespace {

// Reads errno, so nothing that could change it may come between the failed call and this one.
[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error("fake host: " + what + ": " + strerror(errno));
}

[[noreturn]] void die(const kavri::Error& e) {
  throw std::runtime_error("fake host: " + e.message());
}

void mkdirs(const std::string& path, mode_t mode = 0755) {
  for (size_t i = 1; i <= path.size(); ++i) {
    // Makes each prefix in turn: "/a/b" gives "/a" at i = 2 and "/a/b" at i = 4. Starting at 1
    // skips the empty prefix before the leading slash.
    if (i == path.size() || path[i] == '/') {
      std::string p = path.substr(0, i);
      if (mkdir(p.c_str(), mode) != 0 && errno != EEXIST) die("mkdir " + p);
    }
  }
}

// The path must hold a slash, or the whole path comes back as its own parent. "/a" gives "", for
// which mkdirs does nothing.
std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The whole file, or nothing when there is none to read.
std::string slurp(const std::string& path) {
  kavri::Result<std::string> data = kavri::ReadFile(path, {});
  return data ? std::move(*data) : std::string();
}

void spit(const std::string& path, std::string_view data, mode_t mode) {
  mkdirs(parentOf(path));
  // Removing the old entry first means a symlink is replaced, not written through, and a program
  // still running from this path cannot fail the open with ETXTBSY.
  unlink(path.c_str());
  kavri::Result<kavri::Fd> fd = kavri::OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!fd) die(fd.error());
  int err = kavri::WriteAll(fd->get(), data);
  // A close that fails counts as a failed write, because some file systems report the write error
  // only then.
  if (err == 0) err = fd->close();
  if (err != 0) die(kavri::FileError("write", path, err));
  // The umask cuts the mode given to open: under 022 a file asked for as 0666 would end up 0644.
  chmod(path.c_str(), mode);
}

// A variable that is set but empty counts as unset.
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

// The private mount namespace of a run: /etc, and /usr/bin when the fixture adds to it or
// hides some of it, are overlaid; the panel's trees, the logs and root's home come whole
// from the fixture.
std::vector<MountStep> namespaceSteps(const std::string& dir, const std::string& fs,
                                      const std::set<std::string>& hiddenEtc,
                                      const std::set<std::string>& hiddenBin) {
  // These two come first: on a host with shared mounts, every later mount would otherwise spread
  // out of the namespace.
  std::vector<MountStep> steps = {{MountStep::kUnshare, "", ""}, {MountStep::kMakePrivate, "", ""}};
  PlanOverlay("/etc", fs + "/etc", dir + "/mnt/etc", hiddenEtc, steps);
  std::error_code ec;
  // The constructor creates the fixture's usr/bin, so its existence says nothing; only a visible
  // entry in it or a hidden name calls for the overlay.
  bool binOverlay = !hiddenBin.empty();
  for (const auto& e : std::filesystem::directory_iterator(fs + "/usr/bin", ec)) {
    binOverlay |= !e.path().filename().string().starts_with('.');
  }
  if (binOverlay) PlanOverlay("/usr/bin", fs + "/usr/bin", dir + "/mnt/usr-bin", hiddenBin, steps);
  // The overlay made /etc/kvr a link to the fixture; a bind needs a directory there.
  steps.push_back({MountStep::kRemove, "", "/etc/kvr", true});
  // This step and the removal before it may fail; the bind that follows may not, and it stops the
  // run if there is nothing to mount on.
  steps.push_back({MountStep::kMkdir, "", "/etc/kvr", true});
  // The binds come after the overlays, since the tmpfs that PlanOverlay puts on /etc would cover
  // an earlier bind of /etc/kvr.
  for (const char* d : {"/etc/kvr", "/usr/local/kvr", "/var/log", "/root"}) {
    steps.push_back({MountStep::kBind, fs + d, d});
  }
  return steps;
}

// The program to exec and its argument vector. kavri gets argv[0] "kavri", as a shell gives
// it, and under an emulator it is started directly, not through the launcher's shell.
ChildPlan commandLine(const Argv& program) {
  ChildPlan plan;
  plan.binary = program.at(0);
  plan.argv = program;
  if (plan.binary != FakeHost::kavriBinary()) return plan;
  plan.argv[0] = "kavri";
  // A native kavri is a single word, so more than one word means an emulator.
  if (Argv emu = FakeHost::kavriCommand(); emu.size() > 1) {
    // With the emulator "/usr/bin/qemu-aarch64-static -L PREFIX", {"kavri", "help"} loses its
    // first word and becomes {"/usr/bin/qemu-aarch64-static", "-L", "PREFIX", "-0", "kavri", the
    // binary's path, "help"}.
    plan.argv.erase(plan.argv.begin());
    plan.argv.insert(plan.argv.begin(), emu.begin(), emu.end());
    plan.binary = emu[0];
  }
  return plan;
}

// A scrubbed environment, the sanitizers' options kept, with the test's own settings.
Argv environment(const std::map<std::string, std::optional<std::string>>& settings,
                 const RunOptions& opts, const std::string& scratch) {
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
      {"HOME", opts.uid == 0 ? "/root" : scratch},
      {"LANG", "C.UTF-8"},
      {"TZ", "UTC"},
  };
  if (opts.pty) env["TERM"] = "xterm";
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = getenv(keep)) env[keep] = v;
  }
  // The test's settings come last so that they win over the defaults, and nullopt removes even a
  // default such as HOME.
  for (const auto& [k, v] : settings) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  Argv out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// FTW_DEPTH visits a directory after its contents, when remove can succeed on it. FTW_PHYS keeps
// the walk from following the fixture's symlinks into the real system. The first failed removal
// ends the walk.
void removeTree(const std::string& dir) {
  nftw(
      dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
      64, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

// ---- Recorder ----------------------------------------------------------------------------

void Recorder::save() const {
  std::string data;
  for (const std::string& l : lines_) data += l + "\n";
  spit(configPath_, data, 0644);
}

// A setting matches by its whole key: the blank after it keeps "env LANG" from also dropping "env
// LANGUAGE". The new line goes to the end of the list.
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
// The configuration holds one setting per line with its words split by blanks, so free text is
// stored encoded.
Recorder& Recorder::prints(std::string_view text) { return set("out", "out " + pct::encode(text)); }
Recorder& Recorder::printsErr(std::string_view text) {
  return set("err", "err " + pct::encode(text));
}
Recorder& Recorder::readStdin() { return set("stdin", "stdin"); }
Recorder& Recorder::readOptionFile() { return set("optionfile", "optionfile"); }
Recorder& Recorder::recordFds() { return set("fds", "fds"); }
Recorder& Recorder::floodStdout() { return set("flood", "flood"); }
Recorder& Recorder::sleepMs(int ms) { return set("sleep", "sleep " + std::to_string(ms)); }

// The arguments are part of the key, so different argument strings add up as separate cases and
// only the same string replaces its earlier answer.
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
      // The process id keeps test programs that run at the same time from sharing a launcher.
      path = envOr("TMPDIR", "/tmp") + "/kvrtest-kavri-" + std::to_string(getpid());
      spit(path, "#!/bin/sh\nexec " + kavriShellCommand() + " \"$@\"\n", 0755);
    }
    ~Launcher() {
      // Without an emulator, path is the built kavri itself and must not be deleted. The variable
      // is read again here, so KVRTEST_EMULATOR has to keep its value until the program ends.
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
    // The first executable match wins. If there is none, the bare name stays and the run's exec
    // fails on it.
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
  // The child changes to the scratch directory before its exec, so a relative path to the binary
  // would no longer lead to it. -0 is qemu-user's option for the argv[0] the program sees.
  words.insert(words.end(), {"-0", "kavri", std::filesystem::absolute(builtKavri()).string()});
  return words;
}

std::string FakeHost::kavriShellCommand() {
  std::string line;
  for (const std::string& w : kavriCommand()) {
    std::string q = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += (line.empty() ? "" : " ") + q + "'";
  }
  return line;
}

FakeHost::FakeHost() {
  // TMPDIR must lie outside the trees a run covers, such as /root and /var/log: the overlay's
  // links and the working directory use this path inside the namespace too.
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
  // The real /etc and /usr/bin are bound here during a run, so that links to their entries still
  // work once a tmpfs covers the originals.
  mkdirs(dir_ + "/mnt/etc");
  mkdirs(dir_ + "/mnt/usr-bin");
  mkdirs(dir_ + "/rec");
  mkdirs(scratch_);
  // Writable by every account, with the sticky bit as on /tmp: it is the working directory of each
  // run and HOME for all but root.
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

// hostPath must start with a slash, as it is simply appended to fs_.
std::string FakeHost::path(std::string_view hostPath) const { return fs_ + std::string(hostPath); }

void FakeHost::write(std::string_view hostPath, std::string_view content, mode_t mode) {
  spit(path(hostPath), content, mode);
}

void FakeHost::mkdir(std::string_view hostPath, mode_t mode) {
  mkdirs(path(hostPath));
  // Only the last directory gets the mode, even if it already existed; parents created on the way
  // keep mkdirs' default.
  chmod(path(hostPath).c_str(), mode);
}

void FakeHost::symlink(std::string_view target, std::string_view hostPath) {
  std::string p = path(hostPath);
  mkdirs(parentOf(p));
  unlink(p.c_str());
  // The target is stored as given and resolved inside the namespace, so it is a host path, not one
  // in the fixture tree.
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
  // lstat does not follow links, so a dangling symlink counts as existing.
  return lstat(path(hostPath).c_str(), &st) == 0;
}

void FakeHost::trustOnly(std::string_view caPem) {
  // The marker stops planMerge from linking the real certificates into this directory, while the
  // rest of /etc/ssl is still mirrored.
  write("/etc/ssl/certs/.opaque", "");
  write("/etc/ssl/certs/ca-certificates.crt", caPem);
}

Recorder& FakeHost::recorder(std::string_view hostPath) {
  auto [it, fresh] = recorders_.try_emplace(std::string(hostPath));
  Recorder& r = it->second;
  // A second call for the same path returns the recorder with its settings kept and does not place
  // the binary again. References stay valid because map nodes do not move.
  if (!fresh) return r;
  r.name = std::string(hostPath);
  r.configPath_ = dir_ + "/rec/" + std::to_string(++recorderSeq_) + ".conf";
  r.lines_ = {"name " + pct::encode(hostPath), "log " + pct::encode(recLog_)};
  r.save();
  std::string binary = slurp(toolsDir() + "/kvrtest-recorder");
  if (binary.empty()) die("read recorder binary from " + toolsDir());
  // Each copy carries the path of its own configuration after the program's bytes. The settings
  // live in that separate file, so changing them leaves the placed binary alone.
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
    // A value missing from the line leaves a or b empty, so an empty argument still adds its entry
    // to argv.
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
    else if (key == "optfile")
      cur.optionFile = pct::decode(a);
    else if (key == "optfile2")
      cur.optionFileAgain = pct::decode(a);
    else if (key == "optfilechild")
      cur.optionFileInChild = pct::decode(a);
    else if (key == "fd")
      cur.fds[std::stoi(a)] = pct::decode(b);
    else if (key == "end") {
      // Only an "end" line completes a record; fields after the last one are not returned.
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
// Kept as nullopt, not erased from the map, so that environment() also drops a default of that
// name.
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
  // The two files are checked separately, so a test may supply just one. The files written by the
  // first run count as existing too, so withoutKvradm has to be called before it.
  if (!exists("/etc/group")) spit(path("/etc/group"), group, 0644);
}

RunResult FakeHost::run(const std::vector<std::string>& args, const RunOptions& opts) {
  std::vector<std::string> argv = {kavriBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return exec(argv, opts);
}

RunResult FakeHost::exec(const std::vector<std::string>& program, const RunOptions& opts) {
  // Must come before the mounts are planned: namespaceSteps lists the fixture's /etc as it is now,
  // and the real passwd and group are hidden.
  writeAccounts();
  ChildPlan plan = commandLine(program);
  plan.env = environment(env_, opts, scratch_);
  // Without root no mounts are planned, and the program sees the real file system.
  if (geteuid() == 0) {
    std::set<std::string> hiddenEtc(kPrivateEtc.begin(), kPrivateEtc.end());
    hiddenEtc.insert(hiddenEtc_.begin(), hiddenEtc_.end());
    std::set<std::string> hiddenBin(hiddenUsrBin_.begin(), hiddenUsrBin_.end());
    plan.mounts = namespaceSteps(dir_, fs_, hiddenEtc, hiddenBin);
  }
  plan.linux32 = opts.personality == "linux32";
  plan.uid = opts.uid;
  plan.workDir = scratch_;
  // This is the real path, not the fixture's: the bind needs a directory to mount on, and no
  // overlay covers /usr/local where a step could make one.
  mkdirs("/usr/local/kvr");
  return RunOnHost(plan, opts);
}

}  // namespace kvrtest
