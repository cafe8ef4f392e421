// What every black-box test takes for granted of the fake host's runs: the program gets its
// standard streams and nothing more, a test sees it only once it has started, and a run ends
// with its program, whatever that program left behind.
#include "support/fakehost.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace kvrtest {
namespace {

using HostRun = BlackBox;

struct Mode {
  const char* name;
  bool pty, ptyStderrPipe;
};
constexpr Mode kModes[] = {{"pipes", false, false},
                           {"terminal", true, false},
                           {"terminal with a stderr pipe", true, true}};

RunOptions in(const Mode& m) {
  RunOptions o;
  o.pty = m.pty;
  o.ptyStderrPipe = m.ptyStderrPipe;
  return o;
}

std::string withoutCr(std::string s) {
  std::erase(s, '\r');
  return s;
}

// The state letter of a process, or "" once it is gone.
std::string stateOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? "" : stat.substr(paren + 2, 1);
}

TEST_F(HostRun, OnlyTheStandardStreamsReachTheProgram) {
  FakeHost host;
  for (const Mode& m : kModes) {
    RunResult r = host.exec({"/bin/ls", "-1", "/proc/self/fd"}, in(m));
    // 3 is the directory ls reads.
    EXPECT_EQ(withoutCr(r.out), "0\n1\n2\n3\n") << m.name;
    EXPECT_EQ(r.status, 0) << m.name << r.err;
  }
}

TEST_F(HostRun, WhileRunningSeesTheStartedProgram) {
  FakeHost host;
  RunOptions o;
  std::string cmdline;
  o.whileRunning = [&](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  RunResult r = host.exec({"/bin/sleep", "1"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cmdline, std::string("/bin/sleep\0001\0", 13));
}

// A process left behind holding the streams (a daemon a utility starts) neither holds the
// run until its deadline nor outlives it.
TEST_F(HostRun, ARunEndsWithItsProgram) {
  FakeHost host;
  for (const Mode& m : kModes) {
    RunOptions o = in(m);
    o.timeout = std::chrono::seconds(40);
    RunResult r = host.exec({"/bin/sh", "-c", "sleep 60 & echo $!"}, o);
    EXPECT_FALSE(r.timedOut) << m.name;
    EXPECT_EQ(r.status, 0) << m.name << r.err;
    std::string pid = withoutCr(r.out);
    if (!pid.empty() && pid.back() == '\n') pid.pop_back();
    ASSERT_FALSE(pid.empty()) << m.name;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stateOf(pid) != "" && stateOf(pid) != "Z" && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string state = stateOf(pid);
    EXPECT_TRUE(state == "" || state == "Z") << m.name << ": " << pid << " is " << state;
  }
}

TEST_F(HostRun, PastTheDeadlineTheProgramIsKilled) {
  FakeHost host;
  for (const Mode& m : kModes) {
    RunOptions o = in(m);
    o.timeout = std::chrono::milliseconds(300);
    RunResult r = host.exec({"/bin/sleep", "60"}, o);
    EXPECT_TRUE(r.timedOut) << m.name;
    EXPECT_EQ(r.signal, SIGKILL) << m.name;
  }
}

// Both directions at once, more than a pipe holds: the run must not wait on one while the
// program waits on the other.
TEST_F(HostRun, StandardInputIsFedWhileOutputIsRead) {
  FakeHost host;
  RunOptions o;
  std::string data;
  for (int i = 0; data.size() < (1 << 20); ++i) data += "line " + std::to_string(i) + "\n";
  o.stdinData = data;
  RunResult r = host.exec({"/bin/cat"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), data.size());
  EXPECT_TRUE(r.out == data);
}

// A program that ends without reading its input: the rest is dropped and the run goes on,
// where a write into the closed pipe would end the whole test by SIGPIPE.
TEST_F(HostRun, InputLeftUnreadEndsNothingButTheInput) {
  FakeHost host;
  RunOptions o;
  o.stdinData = std::string(1 << 20, 'y');
  for (int round = 0; round < 20; ++round) {
    RunResult r = host.exec({"/bin/false"}, o);
    EXPECT_EQ(r.status, 1) << r.err;
  }
}

TEST_F(HostRun, AProgramThatCannotStartFailsTheRunWithTheReason) {
  FakeHost host;
  try {
    host.exec({"/nonexistent/program"});
    ADD_FAILURE() << "the run did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "fake host: setup: exec /nonexistent/program: No such file or directory");
  }
}

}  // namespace
}  // namespace kvrtest
