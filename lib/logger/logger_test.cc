#include "logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace kavri::logger {
namespace {

// A pipe whose read end is drained without blocking, standing in for a terminal.
class Capture {
 public:
  Capture() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Capture() {
    close(fds[0]);
    close(fds[1]);
  }
  int fd() const { return fds[1]; }
  std::string take() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fds[2];
};

// Points the process-wide logger at pipes for one test and restores it afterwards.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = processLogger;
    processLogger.output.fd = out.fd();
    processLogger.diagnostics.fd = err.fd();
    processLogger.level = 0;
  }
  void TearDown() override { processLogger = saved; }

  void writeAll() {
    Print("print %s", "p");
    Error("error %d", 7);
    Verbose("verbose %q", "v");
    Debug("debug %v", "d");
  }

  Logger saved{};
  Capture out, err;
};

TEST_F(LoggerTest, StartsAtLevelZero) { EXPECT_EQ(saved.level, 0); }

struct LevelCase {
  int level;
  std::string err;
  bool hasDebug;
};

TEST_F(LoggerTest, WhatEachLevelShows) {
  const LevelCase cases[] = {
      {0, "error 7\n", false},
      {-3, "error 7\n", false},
      {1, "error 7\nverbose \"v\"\n", false},
      {2, "error 7\nverbose \"v\"\ndebug d\n", true},
      {5, "error 7\nverbose \"v\"\ndebug d\n", true},
  };
  for (const auto& c : cases) {
    SetLevel(c.level);
    writeAll();
    EXPECT_EQ(out.take(), "print p\n") << "level " << c.level;
    EXPECT_EQ(err.take(), c.err) << "level " << c.level;
    EXPECT_EQ(HasDebug(), c.hasDebug) << "level " << c.level;
  }
}

TEST_F(LoggerTest, LineFeedAppendedOnlyWhenMissing) {
  Print("There are no available upgrades\n");
  Print("");
  Print("two\n\n");
  EXPECT_EQ(out.take(), "There are no available upgrades\n\ntwo\n\n");
  Error("Failed to decode inf file: %s", "XML syntax error on line 1: unexpected EOF");
  EXPECT_EQ(err.take(), "Failed to decode inf file: XML syntax error on line 1: unexpected EOF\n");
}

TEST_F(LoggerTest, LastSetLevelWins) {
  SetLevel(2);
  SetLevel(1);
  writeAll();
  EXPECT_EQ(err.take(), "error 7\nverbose \"v\"\n");
  EXPECT_FALSE(HasDebug());
}

TEST(LineWriter, WriteErrorsAreIgnored) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  LineWriter{fds[1]}.write("nobody reads this");
  LineWriter{-1}.write("bad descriptor");
  close(fds[1]);
}

}  // namespace
}  // namespace kavri::logger
