// conf, log, installer, repair, daily, login and ext: the programs they start and how.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/argv.h"
#include "support/fakehost.h"
#include "support/help_texts.h"

namespace kvrtest {
namespace {

using Conf = BlackBox;
using Log = BlackBox;
using Installer = BlackBox;
using Utilities = BlackBox;
using Repair = BlackBox;
using Daily = BlackBox;
using Runner = BlackBox;

constexpr const char* kConfDir = "/usr/local/kvr/admin/conf";
constexpr const char* kInstaller = "/usr/local/kvr/admin/sbin/dedovevuzivev";
constexpr const char* kScript = "/usr/local/kvr/admin/plib/DailyMaintainance/script.php";

// The order is part of the contract: it is compared with the "Log files:" line and with tail's
// arguments whenever --all is given.
const Argv kAllLogs = {
    "/var/log/kq-cp-server/error_log",
    "/var/log/kavri/httpsd_access_log",
    "/var/log/kavri/panel.log",
    "/var/log/maillog",
    "/var/log/kavri/install/dedovevuzivev3.log",
    "/var/log/kavri/rc_actions.log",
    "/var/log/kavri/task-manager.log",
};

// Callers compare the result with a list of one vector, which checks the arguments and also that
// exactly one recorded program was started.
std::vector<Argv> argvs(const FakeHost& host) {
  std::vector<Argv> out;
  for (const Record& r : host.records()) out.push_back(r.argv);
  return out;
}

// ---------------------------------------------------------------------------------------
// conf

TEST_F(Conf, EditorArgv) {
  // Only the first argument is used, and it is cleaned before it is joined to the directory:
  // "sub/../sub//task-manager.yml" becomes "sub/task-manager.yml". An unset and an empty EDITOR
  // both mean vi, which is started under the bare name "vi" although its recorder stands at
  // /usr/bin/vi.
  struct Case {
    Argv args;
    std::optional<std::string> editor;  // nullopt: EDITOR unset
    std::string program;                // where the recorder stands
    Argv want;
  } cases[] = {
      {{"panel.ini"},
       "/root/editor",
       "/root/editor",
       {"/root/editor", "/usr/local/kvr/admin/conf/panel.ini"}},
      {{"panel.ini", "extra"},
       "/root/editor",
       "/root/editor",
       {"/root/editor", "/usr/local/kvr/admin/conf/panel.ini"}},
      {{"sub/../sub//task-manager.yml"},
       "/root/editor",
       "/root/editor",
       {"/root/editor", "/usr/local/kvr/admin/conf/sub/task-manager.yml"}},
      {{"php.ini"}, std::nullopt, "/usr/bin/vi", {"vi", "/usr/local/kvr/admin/conf/php.ini"}},
      {{"php.ini"}, "", "/usr/bin/vi", {"vi", "/usr/local/kvr/admin/conf/php.ini"}},
      // One program name, never split into words.
      {{"php.ini"},
       "/root/my editor -w",
       "/root/my editor -w",
       {"/root/my editor -w", "/usr/local/kvr/admin/conf/php.ini"}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.recorder(c.program);
    // The variable is set only when the row holds a value, which keeps "unset" and "set but empty"
    // two separate cases.
    if (c.editor) host.setEnv("EDITOR", *c.editor);
    RunResult r = host.run(Concat({"conf"}, c.args));
    EXPECT_EQ(r.status, 0) << Bracketed(c.args) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(argvs(host), std::vector<Argv>{c.want}) << Bracketed(c.args);
    // No sample, so nothing is created.
    EXPECT_FALSE(host.exists("/usr/local/kvr/admin/conf/php.ini"));
  }
}

TEST_F(Conf, NoArgumentStartsNothing) {
  // An editor is installed and configured here, so the empty record list shows that the missing
  // argument ended the command and not the lack of a program.
  FakeHost host;
  host.recorder("/root/editor");
  host.setEnv("EDITOR", "/root/editor");
  RunResult r = host.run({"conf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "please specify a configuration file\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(host.records().empty());
}

TEST_F(Conf, EditorFailurePassesStatus) {
  FakeHost host;
  host.recorder("/root/editor").exitWith(3);
  host.setEnv("EDITOR", "/root/editor");
  RunResult r = host.run({"conf", "panel.ini"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "exit status 3\n");
}

// The editor is cat, a real program: what it prints is what the file held when it started.
TEST_F(Conf, CreatesFromSampleBeforeEditorStarts) {
  // The wanted mode is the sample's mode without the bits of the umask: 0664 under 027 gives 0640,
  // and 0666 under 022 gives 0644. A mode the umask does not touch, such as 0600 or 0400, is kept
  // exactly.
  struct Case {
    mode_t sampleMode;
    mode_t umask;
    mode_t want;
  } cases[] = {
      {0600, 022, 0600},  // secrets stay private
      {0644, 022, 0644}, {0666, 022, 0644}, {0664, 027, 0640}, {0400, 022, 0400},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.write(std::string(kConfDir) + "/panel.ini.sample", "[db]\npassword=s3cret\n",
               c.sampleMode);
    host.setEnv("EDITOR", "/usr/bin/cat");
    // The umask belongs to the whole test process and is inherited by kavri. It is changed after
    // the sample is written and put back right after the run, before any assertion can leave the
    // function with the changed value.
    mode_t old = umask(c.umask);
    RunResult r = host.run({"conf", "panel.ini"});
    umask(old);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[db]\npassword=s3cret\n");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(host.exists("/usr/local/kvr/admin/conf/panel.ini"));
    EXPECT_EQ(host.read("/usr/local/kvr/admin/conf/panel.ini"), "[db]\npassword=s3cret\n");
    struct stat st {};
    ASSERT_EQ(stat(host.path("/usr/local/kvr/admin/conf/panel.ini").c_str(), &st), 0);
    // The mask drops the file-type bits and keeps the special bits above 0777, so an unexpected
    // setuid or sticky bit would fail too.
    EXPECT_EQ(st.st_mode & 07777, c.want) << std::oct << c.sampleMode << " umask " << c.umask;
  }
}

TEST_F(Conf, ExistingFileIsNotTouched) {
  FakeHost host;
  // The two files differ in content, so using the sample would show both in what cat prints and in
  // the file afterwards.
  host.write("/usr/local/kvr/admin/conf/panel.ini", "mine\n", 0640);
  host.write("/usr/local/kvr/admin/conf/panel.ini.sample", "sample\n");
  host.setEnv("EDITOR", "/usr/bin/cat");
  RunResult r = host.run({"conf", "panel.ini"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "mine\n");
  EXPECT_EQ(host.read("/usr/local/kvr/admin/conf/panel.ini"), "mine\n");
}

TEST_F(Conf, DirectoryIsOpenedAsItIs) {
  FakeHost host;
  host.mkdir("/usr/local/kvr/admin/conf/modules");
  // A sample lies next to the directory, yet no copy may be tried: whatever already stands under
  // the name counts as present. The empty output confirms it, since a failed copy would be
  // reported there.
  host.write("/usr/local/kvr/admin/conf/modules.sample", "x\n");
  host.recorder("/root/editor");
  host.setEnv("EDITOR", "/root/editor");
  RunResult r = host.run({"conf", "modules"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(argvs(host),
            (std::vector<Argv>{{"/root/editor", "/usr/local/kvr/admin/conf/modules"}}));
}

// A failed copy is reported on standard output, leaves no partial file, and the editor
// still starts.
TEST_F(Conf, FailedCopy) {
  const std::string file = "/usr/local/kvr/admin/conf/panel.ini";
  const std::string sample = file + ".sample";
  const std::string prefix = "Couldn't copy \"" + sample + "\" to \"" + file + "\": ";
  {
    // The sample is a directory: refused before anything is created.
    FakeHost host;
    host.mkdir(sample);
    host.recorder("/root/editor");
    host.setEnv("EDITOR", "/root/editor");
    RunResult r = host.run({"conf", "panel.ini"});
    // The copy failed but the status is still 0, because the result of the command is that of the
    // editor, which starts regardless.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, prefix + "read " + sample + ": is a directory\n");
    EXPECT_FALSE(host.exists(file)) << "partial file left behind";
    EXPECT_EQ(argvs(host), (std::vector<Argv>{{"/root/editor", file}}));
  }
  {
    // A dangling link where the file should be: creation never follows it.
    FakeHost host;
    host.write(sample, "secret\n", 0600);
    // A link without a target looks like a missing file when followed, so the copy is attempted.
    // Creation then fails with "file exists" because the name itself is taken, and /root/planted
    // must not come into being through it.
    host.symlink("/root/planted", file);
    host.recorder("/root/editor");
    host.setEnv("EDITOR", "/root/editor");
    RunResult r = host.run({"conf", "panel.ini"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, prefix + "open " + file + ": file exists\n");
    EXPECT_FALSE(host.exists("/root/planted"));
    EXPECT_EQ(argvs(host), (std::vector<Argv>{{"/root/editor", file}}));
  }
}

// Names in the configuration directory, to see that nothing was left beside the copy.
std::vector<std::string> confEntries(const FakeHost& host) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list, which fails the callers' comparisons,
  // as they all expect at least the sample.
  if (DIR* d = opendir(host.path(kConfDir).c_str())) {
    while (dirent* e = readdir(d)) {
      // Only "." and ".." are left out. Other names with a leading dot stay in, so a hidden
      // temporary file would be noticed.
      if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
        names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  // readdir promises no order, and the callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// A sample that is no regular file once links are followed is refused before anything is
// created, without waiting for a writer or reading without end; the editor still starts.
TEST_F(Conf, SampleThatIsNoRegularFileIsRefused) {
  const std::string file = std::string(kConfDir) + "/panel.ini";
  const std::string sample = file + ".sample";
  const std::string prefix =
      "Couldn't copy \"" + sample + "\" to \"" + file + "\": read " + sample + ": is ";
  struct Case {
    std::string name;
    // Each row gets a fresh host, so the action takes the host as its argument and works out real
    // paths from it. An ASSERT inside returns from the lambda only, and the row's remaining checks
    // still run.
    std::function<void(FakeHost&)> make;
    std::string kind;
  };
  const Case cases[] = {
      {"FIFO", [&](FakeHost& h) { ASSERT_EQ(mkfifo(h.path(sample).c_str(), 0644), 0); }, "a FIFO"},
      {"link to /dev/zero", [&](FakeHost& h) { h.symlink("/dev/zero", sample); },
       "a character device"},
      {"socket",
       [&](FakeHost& h) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::string p = h.path(sample);
         // sun_path is a short fixed array. The strict comparison leaves room for the terminating
         // zero, which the copy below includes through p.size() + 1.
         ASSERT_LT(p.size(), sizeof addr.sun_path);
         std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         // Closing the descriptor does not remove the socket's entry in the directory, and that
         // entry is what kavri finds as the sample.
         close(fd);
       },
       "a socket"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    // mkfifo and bind do not create parent directories, so the configuration directory must exist
    // before the row's action runs.
    host.mkdir(kConfDir);
    c.make(host);
    host.recorder("/root/editor");
    host.setEnv("EDITOR", "/root/editor");
    RunOptions opts;
    // Opening a FIFO without a writer blocks and reading /dev/zero never ends, so a missing check
    // in kavri shows as a timeout here instead of a hanging test.
    opts.timeout = std::chrono::seconds(10);
    RunResult r = host.run({"conf", "panel.ini"}, opts);
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, prefix + c.kind + ", not a regular file\n") << c.name;
    EXPECT_EQ(confEntries(host), std::vector<std::string>{"panel.ini.sample"}) << c.name;
    EXPECT_EQ(argvs(host), (std::vector<Argv>{{"/root/editor", file}})) << c.name;
  }
}

// The panel reads its own configuration: the copy keeps the sample's owner and group.
TEST_F(Conf, CopyKeepsTheSamplesOwnerAndGroup) {
  const std::string file = std::string(kConfDir) + "/panel.ini";
  FakeHost host;
  host.write(file + ".sample", "[db]\n", 0640);
  // The user id serves as the group id as well. Giving a file to another account needs root, so
  // the test has to run with that right.
  ASSERT_EQ(chown(host.path(file + ".sample").c_str(), kKvradmUid, kKvradmUid), 0);
  host.setEnv("EDITOR", "/usr/bin/cat");
  RunResult r = host.run({"conf", "panel.ini"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[db]\n");
  struct stat st {};
  ASSERT_EQ(stat(host.path(file).c_str(), &st), 0);
  // With mode 0640, a copy left in root's hands would be unreadable to the panel account, so
  // owner, group and mode are checked together.
  EXPECT_EQ(st.st_uid, kKvradmUid);
  EXPECT_EQ(st.st_gid, kKvradmUid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(confEntries(host), (std::vector<std::string>{"panel.ini", "panel.ini.sample"}));
}

// A copy cut short, by a signal or by a write error, leaves neither a partial file at the
// destination nor its temporary one; with the signal ignored the error is reported and a
// later conf copies again.
TEST_F(Conf, CopyCutShortLeavesNothing) {
  const std::string file = std::string(kConfDir) + "/panel.ini";
  const std::string sample = file + ".sample";
  // One mebibyte is well above the limit set below: bash counts ulimit -f in 1024-byte blocks, so
  // 64 allows 65536 bytes and the copy fails partway through.
  const std::string content(1 << 20, 'x');
  struct Case {
    // An empty trap makes the shell ignore SIGXFSZ, and ignored signals stay ignored across exec.
    // Kavri then gets a write error in place of the fatal signal.
    std::string name, trap;
    // A run ended by a signal has status -1. In the second row the failed copy is only reported
    // and the editor still starts, hence status 0 and no signal.
    int signal, status;
    std::string out;
  };
  const Case cases[] = {
      {"file-size limit", "", SIGXFSZ, -1, ""},
      {"write error", "trap '' XFSZ; ", 0, 0,
       "Couldn't copy \"" + sample + "\" to \"" + file + "\": write " + file +
           ": file too large\n"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.write(sample, content, 0644);
    host.recorder("/root/editor");
    host.setEnv("EDITOR", "/root/editor");
    RunResult r = host.exec({"/bin/bash", "-c", c.trap + "ulimit -f 64; exec \"$0\" conf panel.ini",
                             FakeHost::kavriBinary()});
    EXPECT_EQ(r.signal, c.signal) << c.name << ": " << r.err;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    // The sample must be the only entry in both rows, so the temporary file has to go even when
    // the signal ends kavri in the middle of writing.
    EXPECT_EQ(confEntries(host), std::vector<std::string>{"panel.ini.sample"}) << c.name;
    // Nothing stands in the way of the next copy.
    r = host.run({"conf", "panel.ini"});
    // The second run has no size limit. A leftover under the final name would have counted as an
    // existing file and kept the sample from being copied.
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(host.read(file), content) << c.name;
  }
}

// The real vi on a terminal: it opens the file and ":q" leaves with status 0.
TEST_F(Conf, RealViOnTerminal) {
  // The four values cover both ways to the default editor, a bare name that has to be searched
  // for, and a full path. All must end with the same file open in the same editor.
  for (std::optional<std::string> editor :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("vi"), std::optional<std::string>("/usr/bin/vi")}) {
    FakeHost host;
    host.write("/usr/local/kvr/admin/conf/panel.ini.sample", "kvr-sample-marker=1\n");
    if (editor) host.setEnv("EDITOR", *editor);
    // The editor needs a terminal for its screen and its commands, so the run gets a
    // pseudo-terminal and the callback plays the user.
    RunOptions opts;
    opts.pty = true;
    bool opened = false;
    opts.interact = [&](PtySession& s) {
      // vi's status line names the file it opened, with the sample's one line in it.
      opened = s.expect("/usr/local/kvr/admin/conf/panel.ini\" 1L");
      // The carriage return is what the Enter key sends. Nothing was edited, so vi accepts :q
      // without asking to save.
      s.send(":q\r");
    };
    RunResult r = host.run({"conf", "panel.ini"}, opts);
    EXPECT_TRUE(opened) << (editor ? *editor : "(unset)") << "\n" << r.out;
    EXPECT_EQ(r.status, 0) << (editor ? *editor : "(unset)") << "\n" << r.out;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(host.read("/usr/local/kvr/admin/conf/panel.ini"), "kvr-sample-marker=1\n");
  }
}

// ---------------------------------------------------------------------------------------
// log

TEST_F(Log, FollowerArgv) {
  // Names map to fixed paths, which need not share the name: access_log stands for
  // httpsd_access_log. Repeated names are kept. --all adds the seven paths and ends the reading of
  // names, so what follows it is not checked, while names before it stay: "panel.log --all" gives
  // 1 + 7 = 8 paths.
  struct Case {
    Argv args;
    Argv paths;
  } cases[] = {
      {{"panel.log", "maillog"}, {"/var/log/kavri/panel.log", "/var/log/maillog"}},
      {{"error_log"}, {"/var/log/kq-cp-server/error_log"}},
      {{"access_log", "dedovevuzivev3.log", "rc_actions.log", "task-manager.log"},
       {"/var/log/kavri/httpsd_access_log", "/var/log/kavri/install/dedovevuzivev3.log",
        "/var/log/kavri/rc_actions.log", "/var/log/kavri/task-manager.log"}},
      {{"panel.log", "panel.log"}, {"/var/log/kavri/panel.log", "/var/log/kavri/panel.log"}},
      {{"--all"}, kAllLogs},
      {{"--all", "no-such-log", "Panel.log"}, kAllLogs},
      {{"panel.log", "--all"}, Concat({"/var/log/kavri/panel.log"}, kAllLogs)},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.recorder("/usr/bin/tail");
    RunResult r = host.run(Concat({"log"}, c.args));
    EXPECT_EQ(r.status, 0) << Bracketed(c.args) << r.err;
    // Kavri prints this line itself, before the follower's output, with the paths in the order in
    // which tail gets them.
    std::string line = "Log files:";
    for (const auto& p : c.paths) line += " " + p;
    EXPECT_EQ(r.out, line + "\n");
    EXPECT_EQ(argvs(host), std::vector<Argv>{Concat({"tail", "-n", "20", "-F"}, c.paths)})
        << Bracketed(c.args);
  }
}

TEST_F(Log, Errors) {
  // Names are checked from left to right and the first bad one ends the command, so "no-such-log
  // --all" fails where "--all no-such-log" passes in FollowerArgv. Case must match exactly, and
  // full paths are not accepted.
  struct Case {
    Argv args;
    std::string err;
  } cases[] = {
      {{}, "please specify a log file\n"},
      {{"no-such-log", "--all"}, "incorrect log file: \"no-such-log\"\n"},
      {{"panel.log", "Maillog"}, "incorrect log file: \"Maillog\"\n"},
      {{"Panel.log"}, "incorrect log file: \"Panel.log\"\n"},
      {{"PANEL.LOG"}, "incorrect log file: \"PANEL.LOG\"\n"},
      {{"--ALL"}, "incorrect log file: \"--ALL\"\n"},
      {{"-all"}, "incorrect log file: \"-all\"\n"},
      {{""}, "incorrect log file: \"\"\n"},
      {{"/var/log/maillog"}, "incorrect log file: \"/var/log/maillog\"\n"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.recorder("/usr/bin/tail");
    RunResult r = host.run(Concat({"log"}, c.args));
    EXPECT_EQ(r.status, 1) << Bracketed(c.args);
    EXPECT_EQ(r.err, c.err);
    // In the "panel.log", "Maillog" row the first name is valid, so the empty output and record
    // list show that every name is checked before anything is printed or started.
    EXPECT_EQ(r.out, "") << Bracketed(c.args);
    EXPECT_TRUE(host.records().empty()) << Bracketed(c.args);
  }
}

TEST_F(Log, FollowerFailurePassesStatus) {
  FakeHost host;
  host.recorder("/usr/bin/tail").exitWith(4);
  RunResult r = host.run({"log", "maillog"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "Log files: /var/log/maillog\n");
  EXPECT_EQ(r.err, "exit status 4\n");
}

// Finds children by reading the parent id of each process in /proc. The list is a snapshot: a
// process that ends during the scan gives an empty line and is skipped.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> kids;
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    // atoi gives 0 for entries that are not numbers, such as "self" or "meminfo", and those are
    // skipped.
    pid_t p = static_cast<pid_t>(atoi(e->d_name));
    if (p <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or parentheses, so parsing
    // starts after the last one. From "41 (tail) S 40 ..." this leaves "S 40 ...", the state and
    // then the parent id.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid) kids.push_back(p);
  }
  if (d) closedir(d);
  return kids;
}

std::string commOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string s;
  std::getline(f, s);
  return s;
}

// The wchar counter holds the bytes a process has passed to write calls. The result is -1 when the
// file cannot be read or lacks the field, which keeps the caller waiting because it is below any
// size.
long long bytesWritten(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long v;
  while (f >> key >> v) {
    if (key == "wchar:") return v;
  }
  return -1;
}

// The real follower on real files: it shows the last twenty lines and keeps following
// until it is ended; a follower ended by a signal ends kavri with 255.
TEST_F(Log, RealTailFollowsUntilTerminated) {
  FakeHost host;
  std::string content, last20;
  for (int i = 1; i <= 30; ++i) {
    std::string line = "event " + std::to_string(i) + "\n";
    content += line;
    if (i > 10) last20 += line;
  }
  host.write("/var/log/kavri/panel.log", content);
  RunOptions opts;
  bool killed = false;
  opts.whileRunning = [&](pid_t kavri) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // The follower is a descendant of kavri (directly or below a namespace helper).
      std::vector<pid_t> todo = {kavri};
      // Walks the process tree below kavri depth first, because the follower need not be a direct
      // child. The tree is read anew in each round, as tail may not have started yet.
      while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        // The signal waits until tail has written all of last20. Sent earlier, it could cut the
        // output short and make the comparison below depend on timing.
        if (p != kavri && commOf(p) == "tail" &&
            bytesWritten(p) >= static_cast<long long>(last20.size())) {
          // The result is kept so that a follower that was never found or could not be signalled
          // fails the test by name, not just through a wrong status.
          killed = kill(p, SIGTERM) == 0;
          return;
        }
        for (pid_t k : childrenOf(p)) todo.push_back(k);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  RunResult r = host.run({"log", "panel.log"}, opts);
  EXPECT_TRUE(killed);
  EXPECT_EQ(r.out, "Log files: /var/log/kavri/panel.log\n" + last20);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "signal: terminated\n");
}

// Ctrl-C on the terminal ends the follower; kavri ignores it meanwhile and ends by the
// follower's result, as the table of exit statuses says.
TEST_F(Log, InterruptOnATerminalEndsTailAndKavriReportsIt) {
  FakeHost host;
  host.write("/var/log/kavri/panel.log", "event 1\n");
  RunOptions opts;
  opts.pty = true;
  // On a terminal both output streams would arrive mixed. Standard error goes through a pipe here
  // so that kavri's closing message can be compared exactly.
  opts.ptyStderrPipe = true;
  opts.interact = [](PtySession& s) {
    // The terminal turns each line feed into a carriage return and line feed, hence the \r\n.
    // Seeing the line also proves that tail is running before the interrupt is sent.
    ASSERT_TRUE(s.expect("event 1\r\n")) << s.transcript();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Byte 3 is Ctrl-C. The terminal turns it into SIGINT for the whole foreground process group,
    // so kavri receives the signal as well as tail.
    s.send("\x03");
  };
  RunResult r = host.run({"log", "panel.log"}, opts);
  EXPECT_FALSE(r.timedOut);
  // Kavri must not die of the interrupt itself: no signal is recorded for it, and status 255 comes
  // from the way its child ended.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "signal: interrupt\n");
}

// The child starts with the default dispositions of interrupt and quit, not with kavri's
// ignored ones; one that kavri was started with ignored stays ignored, as it would without
// kavri.
// No child holds a descriptor of kavri's: it sees what kavri was given, nothing more.
TEST_F(Runner, ChildInheritsNoDescriptorOfKavri) {
  FakeHost host;
  // Descriptors above 2 of the shell running it, by number and kind, but the listing's own
  // and the shell's hold on the script itself.
  const std::string lister =
      "#!/bin/sh\n"
      "for f in /proc/$$/fd/*; do\n"
      "  n=${f##*/}; [ \"$n\" -gt 2 ] || continue\n"
      "  t=$(readlink \"$f\") || continue\n"
      "  case \"$t\" in /proc/* | */\"${0##*/}\") continue ;; esac\n"
      "  echo \"$n ${t%%[[]*}\"\n"
      "done\n"
      "echo listed\n";
  // The lister cuts each link target at its "[", so pipe:[123] is printed as "pipe:". Such numbers
  // differ between runs, and without the cut two equal sets of descriptors would not compare
  // equal.
  const std::string script = "/usr/local/kvr/bin/lsfd";
  // The lister stands in for every program that the commands below start, so each way of starting
  // a child is covered by the same script.
  for (const std::string& path :
       {script, std::string("/usr/local/kvr/admin/bin/php"), std::string("/usr/bin/tail"),
        std::string(kInstaller), std::string("/root/editor")}) {
    host.write(path, lister, 0755);
  }
  host.setEnv("EDITOR", "/root/editor");
  // Run without kavri, the script shows what the test environment itself hands down. The children
  // are compared with this instead of an empty list, so descriptors from outside do not matter.
  RunResult ref = host.exec({script});
  ASSERT_EQ(ref.status, 0) << ref.err;
  // The closing word tells a complete run with nothing to list from a script that stopped early.
  ASSERT_TRUE(ref.out.ends_with("listed\n")) << ref.out;
  for (const Argv& args : std::vector<Argv>{{"bin", "lsfd"},
                                            {"php", "x"},
                                            {"log", "panel.log"},
                                            {"installer", "list"},
                                            {"conf", "panel.ini"}}) {
    RunResult r = host.run(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    std::string out = r.out;
    if (args[0] == "log") out = out.substr(out.find('\n') + 1);  // after "Log files: ..."
    EXPECT_EQ(out, ref.out) << args[0];
  }
}

// Ignored signals stay ignored across exec. Kavri ignores interrupt while it waits for a child, so
// it has to give the child back what it was started with, or a Ctrl-C would no longer end the
// utility.
TEST_F(Runner, ChildStartsWithTheCallersDispositions) {
  FakeHost host;
  // The mask of ignored signals as the utility's process sees it; 0x2 is interrupt, 0x4 quit.
  host.write("/usr/local/kvr/bin/sigign",
             "#!/bin/sh\nexec sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status\n", 0755);
  struct Case {
    std::string name, trap;
    // In the mask, signal N is bit N - 1: interrupt is signal 2 and gives 0x2, quit is signal 3
    // and gives 0x4, both together 0x6.
    unsigned long want;
  };
  const Case cases[] = {
      {"defaults", "", 0},
      {"interrupt ignored by the caller", "trap '' INT; ", 0x2},
      {"both ignored by the caller", "trap '' INT QUIT; ", 0x6},
  };
  for (const auto& c : cases) {
    RunResult r =
        host.exec({"/bin/bash", "-c", c.trap + "exec \"$0\" bin sigign", FakeHost::kavriBinary()});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    // The mask is printed in hexadecimal without a prefix, hence base 16. Only the two bits in
    // question are compared, so other signals ignored by the environment do not matter.
    EXPECT_EQ(std::stoul(r.out, nullptr, 16) & 0x6, c.want) << c.name << ": " << r.out;
  }
}

// ---------------------------------------------------------------------------------------
// installer

TEST_F(Installer, Argv) {
  // A shortcut is expanded only when it is the sole argument and matches in case; with any other
  // word beside it, everything is passed on as typed. The panel shortcut is the full set plus two
  // more arguments.
  const Argv allUpdates = {"--select-product-id", "kavri", "--select-release-current",
                           "--upgrade-installed-components"};
  const Argv panelUpdates = Concat(allUpdates, {"--include-components-from-class", "aspect=panel"});
  struct Case {
    Argv args;
    // The variable replaces the program and leaves the arguments alone. An empty value counts as
    // unset.
    std::optional<std::string> env;  // KAVRI_INSTALLER
    Argv want;                       // argv[0] first
  } cases[] = {
      {{"install-all-updates"}, std::nullopt, Concat({kInstaller}, allUpdates)},
      {{"install-panel-updates"}, std::nullopt, Concat({kInstaller}, panelUpdates)},
      {{"install-all-updates"}, "/root/other", Concat({"/root/other"}, allUpdates)},
      {{"install-panel-updates"}, "/root/other", Concat({"/root/other"}, panelUpdates)},
      {{"install-all-updates"}, "", Concat({kInstaller}, allUpdates)},
      {{"install-all-updates", "--debug"},
       std::nullopt,
       {kInstaller, "install-all-updates", "--debug"}},
      {{"--debug", "install-panel-updates"},
       std::nullopt,
       {kInstaller, "--debug", "install-panel-updates"}},
      {{"Install-All-Updates"}, std::nullopt, {kInstaller, "Install-All-Updates"}},
      {{}, std::nullopt, {kInstaller}},
      {{"--select-release-id", "x y", ""},
       "/root/other",
       {"/root/other", "--select-release-id", "x y", ""}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    // Both programs are installed in every row, so a wrong choice shows up as a wrong argv[0] and
    // not as a failed start.
    host.recorder(kInstaller);
    host.recorder("/root/other");
    if (c.env) host.setEnv("KAVRI_INSTALLER", *c.env);
    RunResult r = host.run(Concat({"installer"}, c.args));
    EXPECT_EQ(r.status, 0) << Bracketed(c.args) << r.err;
    EXPECT_EQ(argvs(host), std::vector<Argv>{c.want}) << Bracketed(c.args);
  }
}

TEST_F(Installer, Failures) {
  FakeHost host;
  host.recorder(kInstaller).exitWith(9);
  RunResult r = host.run({"installer"});
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.err, "exit status 9\n");
}

TEST_F(Installer, Missing) {
  KVRTEST_REQUIRE_SPAWN_ERRORS();
  FakeHost host;
  RunResult r = host.run({"installer", "install-all-updates"});
  EXPECT_EQ(r.status, 1);
  // The installer is started without a prior look-up, so its absence appears as a failed start
  // with the full path. Utilities of the bin directory give the "unknown" message instead, as
  // MissingOrFailing shows.
  EXPECT_EQ(r.err, std::string("fork/exec ") + kInstaller + ": no such file or directory\n");
}

// ---------------------------------------------------------------------------------------
// repair, login, ext: utilities of ROOT/bin

TEST_F(Utilities, Argv) {
  // A known aspect in first place gets two dashes, so "web" becomes --web, while unknown words and
  // other spellings such as "Web" pass unchanged. --help becomes -help only directly after the
  // first word: "mysql --help" is rewritten, "mysql -n --help" is not.
  const std::string repairBin = "/usr/local/kvr/bin/repair";
  // The first word is the user name, and an empty one is sent when it is missing. -relative-url or
  // -support in first place is not taken for a name, so "-support bob" yields an empty user and
  // passes both words on.
  const std::string adminBin = "/usr/local/kvr/bin/admin";
  // Here --call is put in front and the rest passes as it is, empty words included. Without
  // arguments the utility is still started, with --call alone.
  const std::string extBin = "/usr/local/kvr/bin/extension";
  struct Case {
    Argv args;
    Argv want;
  } cases[] = {
      {{"repair", "web", "-y", "-v"}, {repairBin, "--web", "-y", "-v"}},
      {{"repair", "all"}, {repairBin, "--all"}},
      {{"repair", "sysusers", "-n"}, {repairBin, "--sysusers", "-n"}},
      {{"repair", "--all"}, {repairBin, "--all"}},
      {{"repair", "Web"}, {repairBin, "Web"}},
      {{"repair", "unknown", "x"}, {repairBin, "unknown", "x"}},
      {{"repair", ""}, {repairBin, ""}},
      {{"repair", "mysql", "--help"}, {repairBin, "--mysql", "-help"}},
      {{"repair", "mysql", "-n", "--help"}, {repairBin, "--mysql", "-n", "--help"}},
      {{"repair", "x", "--help"}, {repairBin, "x", "-help"}},
      {{"login"}, {adminBin, "--get-login-link", "-user", ""}},
      {{"login", "bob"}, {adminBin, "--get-login-link", "-user", "bob"}},
      {{"login", "bob", "-relative-url", "-support"},
       {adminBin, "--get-login-link", "-user", "bob", "-relative-url", "-support"}},
      {{"login", "-relative-url"}, {adminBin, "--get-login-link", "-user", "", "-relative-url"}},
      {{"login", "-support"}, {adminBin, "--get-login-link", "-user", "", "-support"}},
      {{"login", "-support", "bob"},
       {adminBin, "--get-login-link", "-user", "", "-support", "bob"}},
      {{"login", "", "x"}, {adminBin, "--get-login-link", "-user", "", "x"}},
      {{"login", "bob", "alice"}, {adminBin, "--get-login-link", "-user", "bob", "alice"}},
      {{"ext"}, {extBin, "--call"}},
      {{"ext", "backup", "run", "--now", ""}, {extBin, "--call", "backup", "run", "--now", ""}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.recorder(repairBin);
    host.recorder(adminBin);
    host.recorder(extBin);
    RunResult r = host.run(c.args);
    EXPECT_EQ(r.status, 0) << Bracketed(c.args) << r.err;
    EXPECT_EQ(r.out, "") << Bracketed(c.args);
    EXPECT_EQ(argvs(host), std::vector<Argv>{c.want}) << Bracketed(c.args);
  }
}

TEST_F(Utilities, MissingOrFailing) {
  struct Case {
    Argv args;
    // The error names the utility and not the command typed, so a missing "admin" is what a user
    // of login gets to see.
    std::string utility;
  } cases[] = {
      {{"repair", "web"}, "repair"},
      {{"login"}, "admin"},
      {{"ext", "x"}, "extension"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    RunResult r = host.run(c.args);
    EXPECT_EQ(r.status, 1) << Bracketed(c.args);
    EXPECT_EQ(r.err, "unknown Kavri command-line utility: \"" + c.utility + "\"\n");

    // Installed into the same host, the utility is now found by the same command. This shows that
    // the error above came from its absence and not from the arguments.
    host.recorder("/usr/local/kvr/bin/" + c.utility).exitWith(5);
    r = host.run(c.args);
    EXPECT_EQ(r.status, 5) << Bracketed(c.args);
    EXPECT_EQ(r.err, "exit status 5\n");
  }
}

// These forms are answered by kavri itself, so they work the same with or without the utility.
// Help counts only in first place: "--help web" prints this text and ignores the aspect, whereas
// "mysql --help" in the Argv test reaches the utility.
TEST_F(Repair, HelpStartsNothing) {
  for (const Argv& args : std::vector<Argv>{{"repair"},
                                            {"repair", "help"},
                                            {"repair", "-h"},
                                            {"repair", "--help"},
                                            {"repair", "--help", "web"}}) {
    FakeHost host;
    host.recorder("/usr/local/kvr/bin/repair");
    RunResult r = host.run(args);
    EXPECT_EQ(r.status, 0) << Bracketed(args);
    EXPECT_EQ(r.out, kRepairHelp) << Bracketed(args);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(host.records().empty()) << Bracketed(args);
  }
}

// ---------------------------------------------------------------------------------------
// daily: the real PHP interpreter runs a real script

TEST_F(Daily, ScriptArguments) {
  // The first word decides. If it starts with a dash, all words pass unchanged; otherwise they are
  // joined with commas into one value after -f, even a later "-x", giving "cleanup,-x". An empty
  // first word joins as well, giving ",x", and no words add nothing.
  struct Case {
    Argv args;
    Argv want;  // the script's $argv
  } cases[] = {
      {{}, {kScript}},
      {{"-x", "a", "-y"}, {kScript, "-x", "a", "-y"}},
      {{"--list"}, {kScript, "--list"}},
      {{"cleanup", "backup"}, {kScript, "-f", "cleanup,backup"}},
      {{"cleanup", "-x"}, {kScript, "-f", "cleanup,-x"}},
      {{"", "x"}, {kScript, "-f", ",x"}},
      {{"one task"}, {kScript, "-f", "one task"}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.usePhp();
    host.write(kScript,
               "<?php\nforeach ($argv as $a) { echo '[', $a, \"]\\n\"; }\n"
               "exit(in_array('boom', $argv) ? 6 : 0);\n");
    RunResult r = host.run(Concat({"daily"}, c.args));
    EXPECT_EQ(r.status, 0) << Bracketed(c.args) << r.err;
    std::string want;
    // The script prints each argument in brackets on a line of its own, so an empty argument or
    // one with a space cannot be mistaken for two or for none.
    for (const auto& a : c.want) want += "[" + a + "]\n";
    EXPECT_EQ(r.out, want) << Bracketed(c.args);
  }
}

TEST_F(Daily, ScriptStatusAndAbsence) {
  FakeHost host;
  host.usePhp();
  // Status 6 is returned only if the task arrives as -f followed by "boom", so the expected status
  // also confirms the form of the arguments.
  host.write(kScript, "<?php\nexit($argv[1] === '-f' && $argv[2] === 'boom' ? 6 : 0);\n");
  RunResult r = host.run({"daily", "boom"});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "exit status 6\n");

  FakeHost bare;
  // The interpreter is present and only the script is missing, so the failure is PHP's own and not
  // an error in starting it.
  bare.usePhp();
  r = bare.run({"daily"});
  EXPECT_EQ(r.status, 1);  // PHP's own status for a script it cannot open
  // Only the presence of a message is checked, on either stream, as its wording and place belong
  // to PHP.
  EXPECT_NE(r.out + r.err, "");
}

}  // namespace
}  // namespace kvrtest
