// The runner against real children: exit statuses, signals, PATH look-up, the pager
// pair (with a pager that leaves at once, and with the real less on a terminal),
// and the shared file routines.
#include "kavri/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/emulated_test.h"
#include "kavri/settings.h"

namespace kavri {
namespace {

class TempDir {
 public:
  TempDir() {
    std::string t = "/tmp/kvrproc-XXXXXX";
    path = mkdtemp(t.data());
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    std::string p = path + "/" + name;
    std::ofstream(p) << content;
    chmod(p.c_str(), mode);
    return p;
  }
  std::string path;
};

// Runs f with PATH set to `path`, restoring it afterwards.
template <class F>
auto withPath(const std::string& path, F f) {
  std::string saved = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", path.c_str(), 1);
  auto r = f();
  setenv("PATH", saved.c_str(), 1);
  return r;
}

TEST(ProcOpen, EndStatuses) {
  InitConfig();
  struct Case {
    std::vector<std::string> args;
    std::string msg;
    bool signaled;
    int code;
  } cases[] = {
      {{"-c", "exit 3"}, "exit status 3", false, 3},
      {{"-c", "exit 255"}, "exit status 255", false, 255},
      {{"-c", "kill -KILL $$"}, "signal: killed", true, SIGKILL},
      {{"-c", "kill -TERM $$"}, "signal: terminated", true, SIGTERM},
      {{"-c", "kill -PIPE $$"}, "signal: broken pipe", true, SIGPIPE},
      {{"-c", "ulimit -c 0; kill -QUIT $$"}, "signal: quit", true, SIGQUIT},
  };
  for (const auto& c : cases) {
    Status s = procOpen("/bin/sh", c.args);
    ASSERT_TRUE(s) << c.args[1];
    ASSERT_TRUE(s->child());
    if (!c.msg.empty())
      EXPECT_EQ(s->message(), c.msg);
    else
      EXPECT_TRUE(s->message().starts_with("signal: quit")) << s->message();
    EXPECT_EQ(s->child()->signaled, c.signaled);
    EXPECT_EQ(s->child()->code, c.code);
  }
  EXPECT_FALSE(procOpen("/bin/sh", {"-c", "echo to stderr >&2; exit 0"}));
}

TEST(ProcOpen, StartErrors) {
  TempDir d;
  d.file("notexec", "#!/bin/sh\n", 0644);
  Status s = withPath(d.path, [] { return procOpen("no-such-program", {}); });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "exec: \"no-such-program\": executable file not found in $PATH");
  EXPECT_FALSE(s->child());
  // A file in PATH that is not executable is skipped, as a shell would.
  s = withPath(d.path, [] { return procOpen("notexec", {}); });
  EXPECT_EQ(s->message(), "exec: \"notexec\": executable file not found in $PATH");
  s = withPath("", [] { return procOpen("sh", {}); });
  EXPECT_EQ(s->message(), "exec: \"sh\": executable file not found in $PATH");
}

TEST(ProcOpen, ExecErrors) {
  KAVRI_REQUIRE_SPAWN_ERRORS();
  TempDir d;
  d.file("notexec", "#!/bin/sh\n", 0644);
  d.file("badformat",
         "\x7f"
         "ELFgarbage",
         0755);
  Status s = procOpen(d.path + "/missing", {});
  EXPECT_EQ(s->message(), "fork/exec " + d.path + "/missing: no such file or directory");
  s = procOpen(d.path + "/notexec", {});
  EXPECT_EQ(s->message(), "fork/exec " + d.path + "/notexec: permission denied");
  s = procOpen(d.path + "/badformat", {});
  EXPECT_EQ(s->message(), "fork/exec " + d.path + "/badformat: exec format error");
  s = procOpen(d.path, {});
  EXPECT_EQ(s->message(), "fork/exec " + d.path + ": permission denied");
}

TEST(ProcOpen, ArgumentZeroIsTheProgramTextAsGiven) {
  TempDir d;
  std::string out = d.path + "/argv";
  // sh started by its bare name must see "sh", not the path PATH gave, as argv[0].
  Status s = withPath("/usr/bin:/bin", [&] {
    return procOpen("sh", {"-c", "tr '\\0' '|' < /proc/$$/cmdline > '" + out + "'"});
  });
  EXPECT_FALSE(s);
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(line.starts_with("sh|-c|")) << line;
}

TEST(ProcOpenPager, PagerThatLeavesAtOnceDoesNotHang) {
  InitConfig();
  TempDir d;
  d.file("less", "#!/bin/sh\nexit 0\n", 0755);
  auto start = std::chrono::steady_clock::now();
  // `yes` writes without end; with nobody reading it must get a broken pipe, and
  // leaving the pager is not an error.
  Status s = withPath(d.path + ":/usr/bin:/bin", [] { return procOpenPager("yes", {}); });
  EXPECT_FALSE(s) << s->message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ProcOpenPager, PagerResultComesFirst) {
  InitConfig();
  TempDir d;
  d.file("less", "#!/bin/sh\ncat > /dev/null\nexit 7\n", 0755);
  Status s = withPath(d.path + ":/usr/bin:/bin", [] {
    return procOpenPager("sh", {"-c", "echo hi; exit 3"});
  });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "exit status 7");
  d.file("less", "#!/bin/sh\ncat > /dev/null\n", 0755);
  s = withPath(d.path + ":/usr/bin:/bin", [] {
    return procOpenPager("sh", {"-c", "echo hi; exit 3"});
  });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "exit status 3");
  // A missing pager is reported after the command has started.
  std::string marker = d.path + "/started";
  s = withPath(d.path + "/empty", [&] {
    return procOpenPager("/bin/sh", {"-c", "/usr/bin/touch '" + marker + "'"});
  });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "exec: \"less\": executable file not found in $PATH");
  for (int i = 0; i < 100 && access(marker.c_str(), F_OK) != 0; ++i) usleep(20000);
  EXPECT_EQ(access(marker.c_str(), F_OK), 0);
}

TEST(ProcOpenPager, CommandThatCannotStartMeansNoPager) {
  KAVRI_REQUIRE_SPAWN_ERRORS();
  InitConfig();
  TempDir d;
  d.file("less", "#!/bin/sh\ncat > /dev/null\nexit 7\n", 0755);
  Status s = withPath(d.path, [] { return procOpenPager("/nonexistent/cmd", {}); });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "fork/exec /nonexistent/cmd: no such file or directory");
}

// The real less on a pseudo-terminal: it shows the output and ends on "q", and the
// command that was cut short by the user still counts as a success.
TEST(ProcOpenPager, RealLessOnATerminal) {
  if (access("/usr/bin/less", X_OK) != 0) GTEST_SKIP() << "less is not installed";
  int master;
  struct winsize ws {};
  ws.ws_row = 10;
  ws.ws_col = 60;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    InitConfig();
    Status s = procOpenPager("seq", {"1", "100000"});
    _exit(s ? 10 : 0);
  }
  std::string screen;
  auto readFor = [&](int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      screen.append(buf, static_cast<size_t>(n));
    }
  };
  readFor(1500);
  EXPECT_NE(screen.find("\n5"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("99999"), std::string::npos);  // one screen, not the whole output
  ASSERT_EQ(write(master, "q", 1), 1);
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) readFor(20);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(master);
}

TEST(ProcCapture, NoTerminalAndBounded) {
  std::string out;
  // Standard input is empty and standard error is not shown.
  Status s =
      procCapture("/bin/sh", {"-c", "read x; echo \"in=[$x]\"; echo hidden >&2; exit 0"}, out);
  EXPECT_FALSE(s);
  EXPECT_EQ(out, "in=[]\n");
  s = procCapture("/bin/sh", {"-c", "echo partial; exit 4"}, out);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "exit status 4");
  EXPECT_EQ(out, "partial\n");
  // A child that writes without end is cut off instead of filling memory.
  s = procCapture("yes", {}, out);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "signal: broken pipe");
  EXPECT_LE(out.size(), 16u << 20);
}

TEST(ProcOpenPager, PagerDoesNotSeeTheDatabasePassword) {
  InitConfig();
  TempDir d;
  std::string seen = d.path + "/seen";
  d.file("less", "#!/bin/sh\ncat > /dev/null\necho \"pager=${MYSQL_PWD-unset}\" > '" + seen + "'\n",
         0755);
  setenv("MYSQL_PWD", "s3cret", 1);
  Status s = withPath(d.path + ":/usr/bin:/bin", [&] {
    return procOpenPager("/bin/sh", {"-c", "echo \"command=$MYSQL_PWD\" >> '" + seen + ".cmd'"});
  });
  unsetenv("MYSQL_PWD");
  EXPECT_FALSE(s);
  std::ifstream pager(seen), command(seen + ".cmd");
  std::string a, b;
  std::getline(pager, a);
  std::getline(command, b);
  EXPECT_EQ(a, "pager=unset");
  EXPECT_EQ(b, "command=s3cret");
}

TEST(Files, ExistFile) {
  TempDir d;
  std::string f = d.file("f", "x");
  symlink(f.c_str(), (d.path + "/link").c_str());
  symlink("nowhere", (d.path + "/dangling").c_str());
  mkdir((d.path + "/dir").c_str(), 0755);
  symlink("dir", (d.path + "/dirlink").c_str());
  EXPECT_TRUE(existFile(f));
  EXPECT_TRUE(existFile(d.path + "/link"));
  EXPECT_TRUE(existFile("/dev/null"));
  EXPECT_FALSE(existFile(d.path + "/dangling"));
  EXPECT_FALSE(existFile(d.path + "/dir"));
  EXPECT_FALSE(existFile(d.path + "/dirlink"));
  EXPECT_FALSE(existFile(d.path + "/missing"));
  EXPECT_FALSE(existFile(""));
}

TEST(Files, GetFileContentTrimmed) {
  TempDir d;
  struct Case {
    std::string content, want;
  } cases[] = {
      {"secret\r\n", "secret\r"},
      {" \t\n pass word \n\t ", "pass word"},
      {"\n\n", ""},
      {"", ""},
      {std::string("a\0b\n", 4), std::string("a\0b", 3)},
      {"\vx\v", "\vx\v"},
  };
  for (const auto& c : cases) {
    Result<std::string> r = getFileContentTrimmed(d.file("f", c.content));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.want);
  }
  Result<std::string> r = getFileContentTrimmed(d.path + "/missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open " + d.path + "/missing: no such file or directory");
  r = getFileContentTrimmed(d.path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + d.path + ": is a directory");
  r = getFileContentTrimmed("/dev/zero");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read /dev/zero: file too large");
}

TEST(Files, CopyFile) {
  TempDir d;
  mode_t old = umask(022);
  std::string src = d.file("secret.sample", "password=x\n", 0600);
  std::string dst = d.path + "/secret";
  EXPECT_FALSE(copyFile(src, dst));
  struct stat st {};
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // never more readable than the sample
  std::ifstream in(dst);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "password=x\n");

  std::string open = d.file("open.sample", "x", 0666);
  EXPECT_FALSE(copyFile(open, d.path + "/open"));
  ASSERT_EQ(stat((d.path + "/open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // the umask applies
  umask(old);

  // A file that appeared meanwhile is left alone.
  std::string existing = d.file("existing", "keep me");
  Status s = copyFile(src, existing);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "open " + existing + ": file exists");
  std::ifstream kept(existing);
  std::getline(kept, got);
  EXPECT_EQ(got, "keep me");

  s = copyFile(d.path + "/missing", d.path + "/new");
  EXPECT_EQ(s->message(), "open " + d.path + "/missing: no such file or directory");
  EXPECT_NE(access((d.path + "/new").c_str(), F_OK), 0);

  // A source that cannot be copied leaves no file behind.
  s = copyFile(d.path, d.path + "/fromdir");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "read " + d.path + ": is a directory");
  EXPECT_NE(access((d.path + "/fromdir").c_str(), F_OK), 0);
  if (access("/dev/full", W_OK) == 0) {
    s = copyFile(src, "/dev/full");
    EXPECT_TRUE(s);  // exists already: exclusive creation refuses it
  }
}

TEST(Settings, Values) {
  unsetenv("EDITOR");
  InitConfig();
  EXPECT_EQ(config.editor, "vi");
  setenv("EDITOR", "", 1);
  InitConfig();
  EXPECT_EQ(config.editor, "vi");
  setenv("EDITOR", "nano -w", 1);
  InitConfig();
  EXPECT_EQ(config.editor, "nano -w");  // one program name, never split
  unsetenv("EDITOR");
  EXPECT_EQ(config.sbinDirs,
            (std::vector<std::string>{"/usr/local/kvr/admin/sbin", "/usr/local/kvr/admin/bin"}));
  EXPECT_EQ(config.phpPath, "/usr/local/kvr/admin/bin/php");
  EXPECT_EQ(config.installerPath, "/usr/local/kvr/admin/sbin/dedovevuzivev");
  EXPECT_EQ(config.pagerArgs, (std::vector<std::string>{"--quit-if-one-screen", "--no-init"}));
  EXPECT_EQ(config.tailArgs, (std::vector<std::string>{"-n", "20", "-F"}));
}

TEST(Settings, TerminalOutput) {
  // Results are checked only once descriptor 1 is back, so gtest's own output is not lost.
  fflush(stdout);
  int saved = dup(1);
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int devnull = open("/dev/null", O_WRONLY);
  bool onFile, onPipe, onClosed, onTerminal;
  dup2(devnull, 1);
  onFile = isTerminalOutput();
  dup2(fds[1], 1);
  onPipe = isTerminalOutput();
  close(1);
  onClosed = isTerminalOutput();
  dup2(slave, 1);
  onTerminal = isTerminalOutput();
  dup2(saved, 1);
  for (int f : {saved, devnull, fds[0], fds[1], master, slave}) close(f);
  EXPECT_FALSE(onFile);
  EXPECT_FALSE(onPipe);
  EXPECT_FALSE(onClosed);
  EXPECT_TRUE(onTerminal);
}

}  // namespace
}  // namespace kavri
