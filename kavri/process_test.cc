// The shared file routines and the settings; the runner's tests are in runner_test.cc.
#include "kavri/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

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
  // A device is refused before it is read; a regular file is read up to its bound.
  r = getFileContentTrimmed("/dev/zero");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read /dev/zero: is a character device, not a regular file");
  r = getFileContentTrimmed(d.file("large", std::string((16 << 20) + 1, 'x')));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + d.path + "/large: file too large");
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

// EDITOR names one program, used whole; unset or empty, vi stands in.
TEST(Settings, Editor) {
  unsetenv("EDITOR");
  InitConfig();
  EXPECT_EQ(config().editor, "vi");
  setenv("EDITOR", "", 1);
  InitConfig();
  EXPECT_EQ(config().editor, "vi");
  setenv("EDITOR", "nano -w", 1);
  InitConfig();
  EXPECT_EQ(config().editor, "nano -w");  // one program name, never split
  unsetenv("EDITOR");
}

// Every path of the product's own derives from its root, so the root is known once.
TEST(Settings, ProductPathsLieUnderTheRoot) {
  InitConfig();
  const std::string under = config().productRoot + "/";
  std::vector<std::string> paths = {config().binDir, config().installerPath, config().phpPath,
                                    config().dailyScript};
  paths.insert(paths.end(), config().sbinDirs.begin(), config().sbinDirs.end());
  for (const std::string& p : paths) EXPECT_TRUE(p.starts_with(under)) << p;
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
