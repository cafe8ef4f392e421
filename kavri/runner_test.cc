// The runner against the recorder, a stand-in program that records its argument vector,
// chosen variables, which streams are terminals and its input, and exits or kills itself as
// it is told: end statuses, PATH look-up, the pager pair and capturing. The real less on a
// terminal is the one real program here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kavri/process.h"
#include "kavri/settings.h"
#include "support/fakehost.h"

namespace kavri {
namespace {

using kvrtest::FakeHost;
using kvrtest::Record;

// Runs f with PATH set to `path`, restoring it afterwards.
template <class F>
auto withPath(const std::string& path, F f) {
  std::string saved = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", path.c_str(), 1);
  auto r = f();
  setenv("PATH", saved.c_str(), 1);
  return r;
}

// Recorders are started straight from the fixture tree: no namespace is needed.
constexpr std::string_view kBin = "/opt/bin";

TEST(ProcOpen, EndStatuses) {
  InitConfig();
  struct Case {
    const char* what;
    int exit;    // the recorder exits with this, unless `signal` is set
    int signal;  // the recorder kills itself with this
    std::string msg;
  } cases[] = {
      {"exit 0", 0, 0, ""},
      {"exit 3", 3, 0, "exit status 3"},
      {"exit 255", 255, 0, "exit status 255"},
      {"SIGKILL", 0, SIGKILL, "signal: killed"},
      {"SIGTERM", 0, SIGTERM, "signal: terminated"},
      {"SIGPIPE", 0, SIGPIPE, "signal: broken pipe"},
      {"SIGQUIT", 0, SIGQUIT, "signal: quit"},  // " (core dumped)" where cores are kept
  };
  for (const auto& c : cases) {
    FakeHost host;
    auto& rec = host.recorder(std::string(kBin) + "/prog").printsErr("to stderr\n");
    if (c.signal != 0)
      rec.killSelf(c.signal);
    else
      rec.exitWith(c.exit);
    Status s = procOpen(host.path(rec.name), {"one", ""});
    ASSERT_EQ(host.records().size(), 1u) << c.what;
    EXPECT_EQ(host.records()[0].argv, (std::vector<std::string>{host.path(rec.name), "one", ""}));
    if (c.msg.empty()) {
      EXPECT_FALSE(s) << c.what << ": " << s->message();
      continue;
    }
    ASSERT_TRUE(s) << c.what;
    ASSERT_TRUE(s->child()) << c.what;
    EXPECT_TRUE(s->message().starts_with(c.msg)) << s->message();
    if (c.signal != SIGQUIT) {
      EXPECT_EQ(s->message(), c.msg);
    }
    EXPECT_EQ(s->child()->signaled, c.signal != 0) << c.what;
    EXPECT_EQ(s->child()->code, c.signal != 0 ? c.signal : c.exit) << c.what;
  }
}

TEST(ProcOpen, StartErrors) {
  FakeHost host;
  host.write("/opt/bin/notexec", "#!/bin/sh\n", 0644);
  host.write("/opt/bin/badformat",
             "\x7f"
             "ELFgarbage",
             0755);
  const std::string dir = host.path(kBin);
  Status s = withPath(dir, [] { return procOpen("no-such-program", {}); });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "exec: \"no-such-program\": executable file not found in $PATH");
  EXPECT_FALSE(s->child());
  // A file in PATH that is not executable is skipped, as a shell would.
  s = withPath(dir, [] { return procOpen("notexec", {}); });
  EXPECT_EQ(s->message(), "exec: \"notexec\": executable file not found in $PATH");
  s = withPath("", [] { return procOpen("sh", {}); });
  EXPECT_EQ(s->message(), "exec: \"sh\": executable file not found in $PATH");
  s = procOpen(dir + "/missing", {});
  EXPECT_EQ(s->message(), "fork/exec " + dir + "/missing: no such file or directory");
  s = procOpen(dir + "/notexec", {});
  EXPECT_EQ(s->message(), "fork/exec " + dir + "/notexec: permission denied");
  s = procOpen(dir + "/badformat", {});
  EXPECT_EQ(s->message(), "fork/exec " + dir + "/badformat: exec format error");
  s = procOpen(dir, {});
  EXPECT_EQ(s->message(), "fork/exec " + dir + ": permission denied");
}

TEST(ProcOpen, ArgumentZeroIsTheProgramTextAsGiven) {
  FakeHost host;
  host.recorder(std::string(kBin) + "/prog");
  // Started by its bare name, it must see "prog", not the path PATH gave, as argv[0].
  Status s = withPath(host.path(kBin), [] { return procOpen("prog", {"-c", "x y"}); });
  EXPECT_FALSE(s);
  ASSERT_EQ(host.records().size(), 1u);
  EXPECT_EQ(host.records()[0].argv, (std::vector<std::string>{"prog", "-c", "x y"}));
}

TEST(ProcOpenPager, PagerThatLeavesAtOnceDoesNotHang) {
  InitConfig();
  FakeHost host;
  host.recorder(std::string(kBin) + "/less");
  host.recorder(std::string(kBin) + "/flood").floodStdout();
  auto start = std::chrono::steady_clock::now();
  // The command writes without end; with nobody reading it must get a broken pipe, and
  // leaving the pager is not an error.
  Status s = withPath(host.path(kBin), [] { return procOpenPager("flood", {}); });
  EXPECT_FALSE(s) << s->message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(host.records().size(), 2u);
}

TEST(ProcOpenPager, PagerResultComesFirst) {
  InitConfig();
  FakeHost host;
  auto& pager = host.recorder(std::string(kBin) + "/less").readStdin().exitWith(7);
  host.recorder(std::string(kBin) + "/cmd").prints("hi\n").exitWith(3);
  Status s = withPath(host.path(kBin), [] { return procOpenPager("cmd", {"a"}); });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "exit status 7");
  pager.exitWith(0);
  host.clearRecords();
  s = withPath(host.path(kBin), [] { return procOpenPager("cmd", {"a"}); });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "exit status 3");
  // The pager read the command's output, with the pager's own arguments.
  std::vector<Record> recs = host.records();
  ASSERT_EQ(recs.size(), 2u);
  const Record& less = recs[0].name.ends_with("/less") ? recs[0] : recs[1];
  EXPECT_EQ(less.argv, (std::vector<std::string>{"less", "--quit-if-one-screen", "--no-init"}));
  EXPECT_EQ(less.stdinData, "hi\n");
}

TEST(ProcOpenPager, MissingPagerAndCommandThatCannotStart) {
  InitConfig();
  FakeHost host;
  host.recorder(std::string(kBin) + "/cmd");
  // A missing pager is reported after the command has started.
  const std::string cmd = host.path(kBin) + "/cmd";
  Status s = withPath(host.path("/opt/empty"), [&] { return procOpenPager(cmd, {}); });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "exec: \"less\": executable file not found in $PATH");
  for (int i = 0; i < 100 && host.records().empty(); ++i) usleep(20000);
  EXPECT_EQ(host.records().size(), 1u);
  // A command that cannot start means no pager at all.
  host.recorder(std::string(kBin) + "/less");
  host.clearRecords();
  s = withPath(host.path(kBin), [] { return procOpenPager("/nonexistent/cmd", {}); });
  EXPECT_EQ(s->message(), "fork/exec /nonexistent/cmd: no such file or directory");
  EXPECT_TRUE(host.records().empty());
}

TEST(ProcOpenPager, PagerDoesNotSeeTheDatabasePassword) {
  InitConfig();
  FakeHost host;
  host.recorder(std::string(kBin) + "/less").readStdin().recordEnv({"MYSQL_PWD"});
  host.recorder(std::string(kBin) + "/cmd").recordEnv({"MYSQL_PWD"});
  setenv("MYSQL_PWD", "s3cret", 1);
  Status s = withPath(host.path(kBin), [] { return procOpenPager("cmd", {}); });
  unsetenv("MYSQL_PWD");
  EXPECT_FALSE(s);
  std::vector<Record> recs = host.records();
  ASSERT_EQ(recs.size(), 2u);
  for (const Record& r : recs) {
    std::optional<std::string> want;
    if (r.name.ends_with("/cmd")) want = "s3cret";
    EXPECT_EQ(r.env.at("MYSQL_PWD"), want) << r.name;
  }
}

// A descriptor of the command's own reaches it at the number asked for, and neither the pager
// nor a later child: the pipe holds its data once, then the end.
TEST(ChildExtras, DescriptorForTheCommandAlone) {
  InitConfig();
  for (bool pager : {false, true}) {
    FakeHost host;
    host.recorder(std::string(kBin) + "/less").readStdin().recordFds();
    host.recorder(std::string(kBin) + "/cmd").readOptionFile().recordFds().recordEnv({"MYSQL_PWD"});
    host.recorder(std::string(kBin) + "/later").recordFds();
    setenv("MYSQL_PWD", "s3cret", 1);
    Status s = withPath(host.path(kBin), [&] {
      Result<Fd> fd = filledPipe("the command's own\n");
      EXPECT_TRUE(fd) << fd.error().message();
      ChildExtras extras{.fd = std::move(*fd), .as = 5, .withoutSecrets = true};
      std::vector<std::string> args = {"--defaults-file=/dev/fd/5"};
      Status st = pager ? procOpenPager("cmd", args, std::move(extras))
                        : procOpen("cmd", args, std::move(extras));
      if (!st) st = procOpen("later", {});
      return st;
    });
    unsetenv("MYSQL_PWD");
    EXPECT_FALSE(s) << s->message();
    std::vector<Record> recs = host.records();
    ASSERT_EQ(recs.size(), pager ? 3u : 2u);
    std::string pipe;
    for (const Record& r : recs) {
      if (!r.name.ends_with("/cmd")) continue;
      EXPECT_EQ(r.optionFile, "the command's own\n");
      EXPECT_EQ(r.optionFileAgain, "");
      EXPECT_EQ(r.env.at("MYSQL_PWD"), std::nullopt);
      ASSERT_TRUE(r.fds.contains(5));
      pipe = r.fds.at(5);
    }
    EXPECT_TRUE(pipe.starts_with("pipe:[")) << pipe;
    for (const Record& r : recs) {
      if (r.name.ends_with("/cmd")) continue;
      for (const auto& [fd, is] : r.fds) EXPECT_NE(is, pipe) << r.name << " holds it at " << fd;
    }
  }
}

TEST(FilledPipe, HoldsAtMostOneBuffer) {
  int probe[2];
  ASSERT_EQ(pipe(probe), 0);
  const int capacity = fcntl(probe[1], F_GETPIPE_SZ);
  close(probe[0]);
  close(probe[1]);
  ASSERT_GT(capacity, 0);

  Result<Fd> full = filledPipe(std::string(static_cast<size_t>(capacity), 'x'));
  ASSERT_TRUE(full) << full.error().message();
  std::string got;
  EXPECT_EQ(ReadAll(full->get(), got, kNoLimit), 0);  // ends: the writer is gone
  EXPECT_EQ(got.size(), static_cast<size_t>(capacity));

  Result<Fd> over = filledPipe(std::string(static_cast<size_t>(capacity) + 1, 'x'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), std::to_string(capacity + 1) +
                                        " bytes are more than one pipe holds (" +
                                        std::to_string(capacity) + ")");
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
  FakeHost host;
  auto& rec =
      host.recorder(std::string(kBin) + "/prog").readStdin().prints("in\n").printsErr("hidden\n");
  const std::string prog = host.path(rec.name);
  std::string out;
  // Standard input is empty, standard error is not shown, and no stream is a terminal.
  Status s = procCapture(prog, {}, out);
  EXPECT_FALSE(s);
  EXPECT_EQ(out, "in\n");
  ASSERT_EQ(host.records().size(), 1u);
  EXPECT_EQ(host.records()[0].stdinData, "");
  EXPECT_EQ(host.records()[0].tty, "ppp");
  rec.prints("partial\n").exitWith(4);
  s = procCapture(prog, {}, out);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "exit status 4");
  EXPECT_EQ(out, "partial\n");
  // A child that writes without end is cut off instead of filling memory.
  rec.floodStdout();
  s = procCapture(prog, {}, out);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "signal: broken pipe");
  EXPECT_LE(out.size(), 16u << 20);
}

// The output ends with the child: what it left running with the pipe open is not waited for.
TEST(ProcCapture, EndsWithTheChild) {
  FakeHost host;
  const std::string pidFile = host.scratch() + "/left.pid";
  std::string out;
  Status s = procCapture("/bin/sh", {"-c", "echo --source; sleep 60 & echo $! >" + pidFile}, out);
  EXPECT_FALSE(s);
  EXPECT_EQ(out, "--source\n");
  std::ifstream in(pidFile);
  pid_t left = 0;
  ASSERT_TRUE(in >> left);
  // Still running: kavri did not wait for it.
  EXPECT_EQ(kill(left, SIGKILL), 0);
}

}  // namespace
}  // namespace kavri
