/*
 * Runs the descriptor helpers against real files, pipes, a FIFO and device nodes, and checks Trim
 * with a table. The IoTest cases work in a fresh temporary directory and create their input
 * through the helper file(), which itself relies on OpenFile and WriteAll. The signal tests change
 * process-wide state, the handlers and the interval timer, and put it back before they end.
 */
#include "base/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/temp_dir_test.h"
#include "base/trim.h"

namespace kavri {
namespace {

class IoTest : public TempDirTest {
 protected:
  // Creates or truncates the file. The Fd closes on return, so callers reopen the path and read
  // from its start.
  std::string file(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    Result<Fd> fd = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_TRUE(fd.has_value());
    EXPECT_EQ(WriteAll(fd->get(), content), 0);
    return path;
  }
};

// A repeating alphabet rather than one repeated byte, so that a chunk lost or shifted shows as a
// mismatch: index 25 is 'z' and index 26 is 'a' again.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Sizes around the bound, and around the reading's own chunk of 64 KiB.
TEST_F(IoTest, ReadAllBound) {
  // With 65537 bytes and limit 65536, a full first chunk uses up the limit and the one byte left
  // over meets a room of 0, which gives EFBIG. With 200000 and 100000, the limit falls inside the
  // second chunk, where 34464 bytes still fit.
  struct Case {
    size_t size, limit;
    int err;
  } cases[] = {
      {0, 0, 0},
      {0, 10, 0},
      {1, 0, EFBIG},
      {10, 10, 0},
      {11, 10, EFBIG},
      {65536, 65536, 0},
      {65537, 65536, EFBIG},
      {200000, 100000, EFBIG},
      {200000, kNoLimit, 0},
  };
  for (const Case& c : cases) {
    std::string content = pattern(c.size);
    std::string path = file("f", content);
    Result<Fd> fd = OpenFile(path, O_RDONLY);
    ASSERT_TRUE(fd.has_value());
    // Starts non-empty to show that the limit counts only appended bytes: with size and limit both
    // 10, out ends up 15 long and the result is still 0.
    std::string out = "held:";
    EXPECT_EQ(ReadAll(fd->get(), out, c.limit), c.err) << c.size << " " << c.limit;
    // What was there stays; at most limit bytes are added, the file's first ones.
    std::string want = "held:" + content.substr(0, std::min(c.size, c.limit));
    EXPECT_EQ(out, want) << c.size << " " << c.limit;
  }
}

TEST_F(IoTest, ReadFileErrors) {
  std::string big = file("big", pattern(100));
  ASSERT_EQ(mkdir((dir_ + "/d").c_str(), 0700), 0);
  // The directory opens without complaint and fails at the first read, hence "read" in its
  // message. /dev/zero has no end, so only the limit stops that case.
  struct Case {
    std::string path;
    size_t limit;
    std::string want;
  } cases[] = {
      {dir_ + "/missing", kNoLimit, "open " + dir_ + "/missing: no such file or directory"},
      {dir_ + "/d", kNoLimit, "read " + dir_ + "/d: is a directory"},
      {big, 99, "read " + big + ": file too large"},
      {"/dev/zero", 1 << 20, "read /dev/zero: file too large"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = ReadFile(c.path, {.limit = c.limit});
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().message(), c.want);
  }
  Result<std::string> whole = ReadFile(big, {.limit = 100});
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, pattern(100));
}

// A FIFO without a writer would block a plain open or read for ever.
TEST_F(IoTest, NonBlockingFifoReadsEmpty) {
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The open returns at once, and with no writer the first read reports the end of the file.
  Result<std::string> r = ReadFile(fifo, {.limit = 10, .nonBlocking = true});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, "");
}

// Does nothing, but has to be a real handler: an ignored signal would not interrupt a system call.
void onAlarm(int) {}

// Reads and writes interrupted by a signal go on where they stopped.
TEST(Io, SignalsInterruptNothing) {
  struct sigaction sa {};
  sa.sa_handler = onAlarm;  // no SA_RESTART: read(2) and write(2) fail with EINTR
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Fd in(p[0]), out(p[1]);
  // Each side keeps the other waiting while the timer fires every millisecond.
  const std::string payload = pattern(1 << 20);
  std::thread writer([&] {
    timespec wait{0, 20000000};
    // nanosleep stores the remaining time back into wait, so the full 20 ms pass despite the ticks
    // while the reader blocks on an empty pipe.
    while (nanosleep(&wait, &wait) != 0) {
    }
    EXPECT_EQ(WriteAll(out.get(), payload), 0);
    // Closes the last write end. Without it ReadAll would never see the end of the pipe and the
    // join would not be reached.
    out.reset();
  });
  itimerval tick{{0, 1000}, {0, 1000}};
  setitimer(ITIMER_REAL, &tick, nullptr);
  std::string got;
  int err = ReadAll(in.get(), got, kNoLimit);
  writer.join();
  // The timer stops before the old action returns, because a late SIGALRM under the default action
  // would end the process.
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(got.size(), payload.size());
  EXPECT_TRUE(got == payload);
}

TEST(Io, WriteAllReportsTheFailure) {
  // Linux's /dev/full fails each write of data with ENOSPC.
  Result<Fd> full = OpenFile("/dev/full", O_WRONLY);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(WriteAll(full->get(), "x"), ENOSPC);
  EXPECT_EQ(WriteAll(full->get(), ""), 0);  // nothing to write is not a write

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Fd out(p[1]);
  close(p[0]);
  struct sigaction ign {};
  // By default SIGPIPE would kill the test process; ignored, it lets write(2) return EPIPE.
  ign.sa_handler = SIG_IGN;
  struct sigaction old {};
  sigaction(SIGPIPE, &ign, &old);
  EXPECT_EQ(WriteAll(out.get(), "x"), EPIPE);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(Fd, OwnsItsDescriptor) {
  Result<Fd> a = OpenFile("/dev/null", O_RDONLY);
  ASSERT_TRUE(a.has_value());
  int raw = a->get();
  EXPECT_EQ(fcntl(raw, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  Fd b = std::move(*a);
  EXPECT_FALSE(a->valid());
  EXPECT_EQ(b.get(), raw);
  {
    Fd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
    // F_GETFD serves as a probe: it succeeds on an open descriptor and fails with EBADF on a
    // closed one.
    EXPECT_NE(fcntl(raw, F_GETFD), -1);
  }
  // The last owner closed it on leaving its scope.
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);

  Fd d(open("/dev/null", O_RDONLY));
  int kept = d.release();
  EXPECT_FALSE(d.valid());
  // After release the Fd holds -1, so close does nothing and returns 0, and kept stays open until
  // another owner closes it.
  EXPECT_EQ(d.close(), 0);
  EXPECT_NE(fcntl(kept, F_GETFD), -1);
  Fd e(kept);
  EXPECT_EQ(e.close(), 0);
  EXPECT_FALSE(e.valid());
  EXPECT_EQ(fcntl(kept, F_GETFD), -1);
}

// Bytes are cut as a set, not as a pattern. With kBlanks, "\r\nx\r\n" loses just its last "\n",
// since '\r' is not in the set and stops both ends.
TEST(Trim, Table) {
  struct Case {
    std::string_view in, cut, want;
  } cases[] = {
      {"", kWhiteSpace, ""},
      {" \t\n\v\f\r", kWhiteSpace, ""},
      {"\v a b \f", kWhiteSpace, "a b"},
      {"\r\nx\r\n", kBlanks, "\r\nx\r"},
      {" \t\n1.2.3\n", kBlanks, "1.2.3"},
      {"\"\"v\"", "\"", "v"},
      {"abc", "", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(Trim(c.in, c.cut), c.want) << c.in;
  EXPECT_EQ(TrimLeft("  a  "), "a  ");
  EXPECT_EQ(TrimRight("  a  "), "  a");
}

}  // namespace
}  // namespace kavri
