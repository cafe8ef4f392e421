/*
 * Checks LocalInstance against files and directories made under dir_: which line of a source file
 * gives the update source, when a temporary file may be created, and what Exec hands to its
 * runner. Each test fills a Settings, builds an instance from it and compares the result or the
 * exact error text. The tests of sources and temporary files pass mustNotRun, so starting a
 * program there is a failure. The umask and logger::processLogger belong to the whole process, so
 * the tests that change them keep the old value to put back.
 */
#include "osdefs/osdefs.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/temp_dir_test.h"
#include "logger/logger.h"

namespace kavri::osdefs {
namespace {

// For the tests that start nothing.
Status mustNotRun(const std::string& program, const std::vector<std::string>&) {
  // ADD_FAILURE marks the test failed but does not return, so the caller still gets an error
  // rather than a success.
  ADD_FAILURE() << "started " << program;
  return Error("not started");
}

class OsdefsTest : public TempDirTest {
 protected:
  // The stream is a temporary, closed at the end of the statement, so the content is written out
  // before the caller reads the file. An existing file is replaced.
  void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  LocalInstance withSourceFile(const std::string& content) {
    writeFile(dir_ + "/rc", content);
    Settings s;
    s.sourceFile = dir_ + "/rc";
    s.defaultSource = "https://default.example";
    return LocalInstance(s, mustNotRun);
  }
};

TEST_F(OsdefsTest, GetSourceLines) {
  struct Case {
    std::string content, want;
  };
  // 65536 bytes is the first length that ends the reading; substr(1) below leaves 65535, the
  // longest line that is merely skipped. Both are pieced together from several 16 KiB reads.
  const std::string longLine(64 * 1024, 'x');
  // Only the prefix "SOURCE" is compared, so SOURCE_URL counts too. All quotes at either end go,
  // and "SOURCE=" yields an empty source, not the default.
  const Case cases[] = {
      {"SOURCE=\"https://a.example\"\n", "https://a.example"},
      {"SOURCE = \"https://a.example\" \n", "https://a.example"},
      {"SOURCE_URL=https://b.example\n", "https://b.example"},
      {"SOURCE=https://c.example\r\n", "https://c.example"},
      {"SOURCE=https://c.example", "https://c.example"},
      {"SOURCE=\"\"\"x\"\"\n", "x"},
      {"SOURCE=\n", ""},
      // A value holding "=" does not count; the next qualifying line does.
      {"SOURCE=https://q.example/?a=b\nSOURCE=https://d.example\n", "https://d.example"},
      {" SOURCE=https://indented.example\n", "https://default.example"},
      {"source=https://lower.example\n", "https://default.example"},
      {"OTHER=1\nSOURCE=first\nSOURCE=second\n", "first"},
      {"", "https://default.example"},
      // A line of 64 KiB ends the reading before the line after it.
      {longLine + "\nSOURCE=late\n", "https://default.example"},
      {longLine.substr(1) + "\nSOURCE=late\n", "late"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withSourceFile(c.content).GetSource(), c.want) << c.content.substr(0, 60);
  }
}

TEST_F(OsdefsTest, GetSourceWithoutFileGivesDefault) {
  Settings s;
  s.sourceFile = dir_ + "/missing";
  s.defaultSource = "https://default.example";
  EXPECT_EQ(LocalInstance(s, mustNotRun).GetSource(), "https://default.example");
}

// A source file that is there but cannot be read as one gives the default without a word;
// the verbose trace says why.
TEST_F(OsdefsTest, GetSourceFromNoRegularFileIsSilent) {
  const std::string rc = dir_ + "/rc";
  struct Case {
    std::string name, why;
    // Puts the case's object at rc. It returns void because ASSERT_EQ needs a void function.
    std::function<void()> make;
  };
  const Case cases[] = {
      {"directory", "is a directory", [&] { ASSERT_EQ(mkdir(rc.c_str(), 0755), 0); }},
      {"link to /dev/null", "is a character device, not a regular file",
       [&] { ASSERT_EQ(symlink("/dev/null", rc.c_str()), 0); }},
      {"FIFO", "is a FIFO, not a regular file", [&] { ASSERT_EQ(mkfifo(rc.c_str(), 0600), 0); }},
  };
  logger::Logger saved = logger::processLogger;
  // An in-memory file takes the diagnostics, so they can be read back and emptied between runs.
  int fd = memfd_create("stderr", MFD_CLOEXEC);
  logger::processLogger.diagnostics.fd = fd;
  Settings s;
  s.sourceFile = rc;
  s.defaultSource = "https://default.example";
  for (const Case& c : cases) {
    c.make();
    for (int level : {0, 1}) {
      logger::SetLevel(level);
      // Truncating does not move the file offset; without the seek the next message would land
      // after a run of zero bytes.
      ASSERT_EQ(ftruncate(fd, 0), 0);
      lseek(fd, 0, SEEK_SET);
      EXPECT_EQ(LocalInstance(s, mustNotRun).GetSource(), "https://default.example") << c.name;
      // The offset of the end is the length of what was logged; pread then reads from the start
      // whatever the offset.
      std::string said(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
      ASSERT_EQ(pread(fd, said.data(), said.size(), 0), static_cast<ssize_t>(said.size()));
      EXPECT_EQ(said, level == 0
                          ? ""
                          : "read " + rc + ": " + c.why + ": the update source is the default\n")
          << c.name;
    }
    // Frees the name for the next case; for the link this removes the link itself, not /dev/null.
    std::filesystem::remove(rc);
  }
  // Restored before the close, so the logger is not left with a closed descriptor.
  logger::processLogger = saved;
  close(fd);
}

TEST_F(OsdefsTest, TempFilesArePrivateAndDistinct) {
  ASSERT_EQ(mkdir((dir_ + "/tmp").c_str(), 0755), 0);
  Settings s;
  s.root = dir_;
  LocalInstance local(s, mustNotRun);
  // A umask of 0777 strips every bit from the mode given to open, so the second file gets 0600
  // only through fchmod.
  mode_t old = umask(0);
  auto a = local.GetUniqueTempFile();
  umask(0777);
  auto b = local.GetUniqueTempFile();
  // Put back before the first ASSERT, which could otherwise leave the test with the umask still
  // changed.
  umask(old);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_NE(a->path(), b->path());
  for (const File* f : {&*a, &*b}) {
    EXPECT_TRUE(f->path().starts_with(dir_ + "/tmp/kpuc-")) << f->path();
    struct stat st {};
    ASSERT_EQ(fstat(f->fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << f->path();
    EXPECT_EQ(write(f->fd(), "x", 1), 1);
  }
}

TEST_F(OsdefsTest, TempFileNeverReusesAnExistingName) {
  ASSERT_EQ(mkdir((dir_ + "/tmp").c_str(), 0755), 0);
  writeFile(dir_ + "/target", "keep");
  ASSERT_EQ(symlink((dir_ + "/target").c_str(), (dir_ + "/tmp/kpuc-1").c_str()), 0);
  writeFile(dir_ + "/tmp/kpuc-2", "taken");
  int n = 0;
  Settings s;
  s.root = dir_;
  // Draws 1, 2, 3: the link and the regular file each give EEXIST, so the third name is the one
  // created.
  s.random = [&n] { return static_cast<uint64_t>(++n); };
  auto f = LocalInstance(s, mustNotRun).GetUniqueTempFile();
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(f->path(), dir_ + "/tmp/kpuc-3");
  std::ifstream target(dir_ + "/target");
  std::string content((std::istreambuf_iterator<char>(target)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep");
}

// The privacy check lets a missing directory pass, so the error comes from open. ENOENT is not
// EEXIST, so no second number is drawn.
TEST_F(OsdefsTest, TempFileInMissingDirectoryIsAnError) {
  Settings s;
  s.root = dir_;
  s.random = [] { return uint64_t{42}; };
  auto f = LocalInstance(s, mustNotRun).GetUniqueTempFile();
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message(), "open " + dir_ + "/tmp/kpuc-42: no such file or directory");
}

// The checker runs as root: a directory another account can write would let it swap the file.
TEST_F(OsdefsTest, TempFileOnlyInAPrivateDirectory) {
  const std::string root = dir_ + "/root", tmp = root + "/tmp";
  struct Case {
    mode_t rootMode, tmpMode;
    uid_t tmpOwner;   // 0: the running user
    std::string err;  // empty: created
  };
  const std::string me = geteuid() == 0 ? "root" : "uid " + std::to_string(geteuid());
  // The sticky bit excuses group or other write on tmp only: 01777 passes there but is refused on
  // root.
  const Case cases[] = {
      {0755, 0755, 0, ""},
      {0700, 0700, 0, ""},
      {0755, 01777, 0, ""},
      {0755, 01770, 0, ""},
      {0755, 0775, 0,
       tmp + " is not private: writable by group or others and not sticky (mode 0775)"},
      {0755, 0757, 0,
       tmp + " is not private: writable by group or others and not sticky (mode 0757)"},
      {0775, 0755, 0, root + " is not private: writable by group or others (mode 0775)"},
      {01777, 0755, 0, root + " is not private: writable by group or others (mode 1777)"},
      {0755, 0755, 990, tmp + " is not private: owned by uid 990 instead of " + me},
  };
  for (const auto& c : cases) {
    if (c.tmpOwner != 0 && geteuid() != 0) continue;  // only root may give a file away
    std::system(("rm -rf '" + root + "'").c_str());
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // chmod sets the exact mode, which mkdir would have cut down by the umask.
    ASSERT_EQ(chmod(tmp.c_str(), c.tmpMode), 0);
    ASSERT_EQ(chmod(root.c_str(), c.rootMode), 0);
    if (c.tmpOwner != 0) {
      ASSERT_EQ(chown(tmp.c_str(), c.tmpOwner, c.tmpOwner), 0);
    }
    Settings s;
    s.root = root;
    auto f = LocalInstance(s, mustNotRun).GetUniqueTempFile();
    if (c.err.empty()) {
      EXPECT_TRUE(f.has_value()) << std::oct << c.rootMode << " " << c.tmpMode << ": "
                                 << (f ? "" : f.error().message());
      continue;
    }
    ASSERT_FALSE(f.has_value()) << c.err;
    EXPECT_EQ(f.error().message(), c.err);
    // The refusal must come before any open, so tmp is still empty.
    std::string listing;
    for (const auto& e : std::filesystem::directory_iterator(tmp)) listing += e.path().string();
    EXPECT_EQ(listing, "") << "nothing is created in a directory that is not private";
  }
  // A file where the directory should be.
  std::system(("rm -rf '" + root + "'").c_str());
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  writeFile(tmp, "");
  Settings s;
  s.root = root;
  auto f = LocalInstance(s, mustNotRun).GetUniqueTempFile();
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message(), tmp + " is not private: not a directory");
}

TEST(OsdefsExec, UsesTheGivenRunner) {
  std::string seen;
  Settings s;
  s.root = "/opt/kvr";
  LocalInstance local(s, [&seen](const std::string& p, const std::vector<std::string>& a) {
    seen = p + " " + a.at(0) + " " + a.at(1);
    return Status(Error("exit status 7", ChildEnd{false, 7}));
  });
  Status st = local.Exec(local.GetKavriPhp(), {"-f", "/opt/kvr/tmp/kpuc-1"});
  EXPECT_EQ(seen, "/opt/kvr/admin/bin/php -f /opt/kvr/tmp/kpuc-1");
  // A Status with a value is an error; the runner's child-ended details must come through Exec
  // intact.
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->child()->code, 7);
}

}  // namespace
}  // namespace kavri::osdefs
