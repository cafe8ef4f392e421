#pragma once
// The fake host: runs the built kavri binary, exactly as shipped with its fixed paths,
// inside a private mount namespace whose /usr/local/kvr, /etc/kvr, /var/log and /root
// come from a per-test fixture tree, whose /etc mirrors the real one except for the
// accounts, release files and database option files, and whose accounts are the
// fixture's own.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvrtest {

// Accounts of the fixture's user database.
inline constexpr uid_t kRootUid = 0;
inline constexpr uid_t kKvradmUid = 990;
inline constexpr uid_t kAliceUid = 1000;    // an ordinary account
inline constexpr uid_t kNoEntryUid = 4242;  // a uid without an entry

struct RunResult {
  std::string out;  // standard output (with a pty: everything the terminal showed)
  std::string err;  // standard error (empty with a pty unless ptyStderrPipe)
  int status = -1;  // exit status, or -1 when a signal ended kavri
  int signal = 0;   // the signal that ended kavri, if any
  bool timedOut = false;
  long peakRssKiB = 0;  // the largest resident set of the program started (not its children)
};

// One invocation seen by a recorder.
struct Record {
  std::string name;               // the path the recorder was placed at
  std::vector<std::string> argv;  // argv[0] included
  std::map<std::string, std::optional<std::string>>
      env;                // the variables asked for; nullopt = unset
  std::string tty;        // "ttt"/"tpt": stdin/out/err terminal or not
  std::string stdinData;  // when the recorder was told to read stdin
  // With readOptionFile: what the file of a "--defaults-file=PATH" argument gave when read
  // once, when read again, and to a child of the recorder reading it through
  // /proc/PARENT/fd/N (for PATH /dev/fd/N); "<writer open>" is appended where the read would
  // have waited for more, "<none>" is all when there was no such argument.
  std::string optionFile, optionFileAgain, optionFileInChild;
  // With recordFds: its open descriptors above 2, each with what it is ("pipe:[4711]", a
  // path). Those kavri's caller left open show up in every child.
  std::map<int, std::string> fds;
};

class PtySession {
 public:
  // Waits until the terminal output holds `text` (after what earlier expects consumed).
  // Returns false on time-out or when the child ended first.
  bool expect(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void send(std::string_view keys);
  const std::string& transcript() const { return transcript_; }

 private:
  friend class FakeHost;
  friend class HostRun;  // the run that owns the terminal
  int master_ = -1;
  size_t consumed_ = 0;
  std::string transcript_;
  bool eof_ = false;
  bool readSome(std::chrono::milliseconds timeout);
};

struct RunOptions {
  uid_t uid = kRootUid;        // the account to run as (gid taken from the fixture's passwd)
  bool pty = false;            // standard input, output and error on a pseudo-terminal
  bool ptyStderrPipe = false;  // with pty: keep standard error a separate pipe
  std::string stdinData;       // without pty: bytes fed to standard input (then closed)
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  std::function<void(PtySession&)> interact;  // with pty: drive the session
  std::function<void(pid_t)> whileRunning;    // without pty: called once kavri has started
  std::string personality;                    // e.g. "linux32": run under that personality
  bool inheritStdio = false;  // the caller's own standard streams (an interactive demo shell)
};

// Behaviour of a recorder; each setter rewrites its configuration at once.
class Recorder {
 public:
  Recorder& exitWith(int status);
  Recorder& killSelf(int signal);
  Recorder& prints(std::string_view text);  // written to standard output before exiting
  Recorder& printsErr(std::string_view text);
  // When argv[1..] joined by single blanks equals `args`: print `out` and exit with `status`.
  Recorder& onArgs(std::string_view args, std::string_view out, int status = 0);
  Recorder& recordEnv(std::vector<std::string> names);
  Recorder& readStdin();       // record what arrives on standard input until its end
  Recorder& readOptionFile();  // read a "--defaults-file=" argument's file, see Record
  Recorder& recordFds();       // record the open descriptors above 2
  Recorder& floodStdout();     // write to standard output without end
  Recorder& sleepMs(int ms);

  std::string name;

 private:
  friend class FakeHost;
  std::string configPath_;
  std::vector<std::string> lines_;
  void save() const;
  Recorder& set(std::string key, std::string line);
};

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // Real location of a host path inside the fixture tree.
  std::string path(std::string_view hostPath) const;
  // The test's private scratch directory, outside the fixture tree (visible at the same path).
  const std::string& scratch() const { return scratch_; }

  void write(std::string_view hostPath, std::string_view content, mode_t mode = 0644);
  void mkdir(std::string_view hostPath, mode_t mode = 0755);
  void symlink(std::string_view target, std::string_view hostPath);
  // A FIFO with nobody at its other end, in place of whatever stood at hostPath.
  void fifo(std::string_view hostPath);
  std::string read(std::string_view hostPath) const;
  bool exists(std::string_view hostPath) const;

  // A fixture directory that holds a file ".opaque" hides the real entries beside it
  // (for /etc and /usr/bin, which are otherwise mirrored from the real system).
  // A recorder placed at hostPath: under /usr/local/kvr, /etc, /var/log, /root, or
  // /usr/bin (where it stands in for, or is added beside, the real programs).
  Recorder& recorder(std::string_view hostPath);
  // Every invocation of any recorder of this host, in order.
  std::vector<Record> records() const;
  void clearRecords();

  // Makes a CA bundle the only one trusted inside the fake host.
  void trustOnly(std::string_view caPem);
  // Puts Debian's PHP CLI at /usr/local/kvr/admin/bin/php.
  void usePhp();
  // Leaves the account "kvradm" out of the user database.
  void withoutKvradm();
  // Hides an entry of the real /etc or /usr/bin from the fake host (e.g. "mysql", "mariadb").
  void hideEtc(std::string_view name);
  void hideUsrBin(std::string_view name);

  // Environment of kavri: a scrubbed one (PATH, HOME, LANG=C.UTF-8, TERM with a pty) plus these.
  void setEnv(std::string name, std::string value);
  void unsetEnv(const std::string& name);

  RunResult run(const std::vector<std::string>& args, const RunOptions& opts = {});
  // Runs any program (argv[0] is its path) on the fake host instead of kavri.
  RunResult exec(const std::vector<std::string>& argv, const RunOptions& opts = {});
  RunResult run(const std::vector<std::string>& args, uid_t uid) {
    RunOptions o;
    o.uid = uid;
    return run(args, o);
  }

  // Where the harness binaries are (the recorder and test helpers).
  static std::string toolsDir();
  // The kavri that was built (KAVRI_BIN).
  static std::string builtKavri();
  // What starts kavri, for the fake host and for a test's own scripts alike: the built
  // binary, or under an emulator a launcher script that starts it through the emulator
  // (made once per test program; exec keeps the process, signal dispositions and limits).
  static std::string kavriBinary();
  static std::string sourceDir();
  // A kavri built for another architecture runs under qemu-user named explicitly, never
  // through a binfmt handler: KVRTEST_EMULATOR holds the emulator's command with its
  // options (words separated by blanks: the cross build's BUILD/emulator, or e.g.
  // "qemu-aarch64-static -L PREFIX"), and the fake host puts it before kavri in every run.
  // Empty for a native kavri.
  static std::vector<std::string> emulator();
  // The words that start the built kavri: the emulator's, if any, then the binary (with
  // argv[0] "kavri" under the emulator, as a shell gives it on a real host).
  static std::vector<std::string> kavriCommand();
  // The same as one line for a shell script, each word quoted.
  static std::string kavriShellCommand();

 private:
  std::string dir_, fs_, scratch_, recLog_;
  bool kvradm_ = true;
  std::vector<std::string> hiddenEtc_, hiddenUsrBin_;
  std::map<std::string, std::optional<std::string>> env_;
  std::map<std::string, Recorder> recorders_;
  int recorderSeq_ = 0;
  void writeAccounts() const;
};

// The fixture of every black-box test: kavri runs in a private mount namespace, which only
// root may make (CI runs as root), so elsewhere the test is skipped. A suite names it for itself
// (`using Help = BlackBox;`) and keeps its own name.
class BlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  }
};

// qemu-user runs the clone that posix_spawn makes with a shared address space as a plain
// fork, so the exec error of a program that cannot start never reaches kavri, which sees
// the child end with status 127. Tests of those errors need kavri run natively.
#define KVRTEST_REQUIRE_SPAWN_ERRORS()                                                       \
  do {                                                                                       \
    if (!::kvrtest::FakeHost::emulator().empty())                                            \
      GTEST_SKIP() << "under qemu-user an exec error reaches kavri only as exit status 127"; \
  } while (0)

}  // namespace kvrtest
