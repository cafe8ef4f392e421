#include "mysql/mysql.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/temp_dir_test.h"

namespace kavri::mysql {
namespace {

const char kParseError[] = "failed to parse MySQL version from the compilation string: '";

struct ParseCase {
  const char* what;
  std::string output;
  std::string version;
  int flavor;
  bool error;
};

TEST(ParseVersion, RealVersionLines) {
  const ParseCase cases[] = {
      {"MySQL 5.7", "mysql  Ver 14.14 Distrib 5.7.44, for Linux (x86_64) using  EditLine wrapper\n",
       "5.7.44", FlavorMySQL, false},
      {"MySQL 8.0", "mysql  Ver 8.0.36 for Linux on x86_64 (MySQL Community Server - GPL)\n",
       "8.0.36", FlavorMySQL, false},
      {"MySQL 8.0.0", "mysql  Ver 8.0.0-dmr for Linux on x86_64 (MySQL Community Server (GPL))\n",
       "8.0.0", FlavorMySQL, false},
      {"MySQL 8.4", "mysql  Ver 8.4.0 for Linux on x86_64 (MySQL Community Server - GPL)\n",
       "8.4.0", FlavorMySQL, false},
      {"Percona 8.0",
       "mysql  Ver 8.0.36-28 for Linux on x86_64 (Percona Server (GPL), Release 28, Revision "
       "47601f19)\n",
       "8.0.36", FlavorPercona, false},
      {"Percona 5.7",
       "mysql  Ver 14.14 Distrib 5.7.44-48, for debian-linux-gnu (x86_64) using  6.2\n"
       "Percona Server\n",
       "5.7.44", FlavorPercona, false},
      {"MariaDB 10",
       "mariadb  Ver 15.1 Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64) using  EditLine "
       "wrapper\n",
       "10.11.6", FlavorMariaDB, false},
      {"MariaDB 10 as mysql",
       "mysql  Ver 15.1 Distrib 10.3.39-MariaDB, for debian-linux-gnu (x86_64) using readline "
       "5.2\n",
       "10.3.39", FlavorMariaDB, false},
      {"MariaDB 11",
       "mariadb from 11.4.2-MariaDB, client 15.2 for debian-linux-gnu (x86_64) using  EditLine "
       "wrapper\n",
       "", FlavorMariaDB, false},
      {"Distrib wins over Ver", "x Ver 9.9.9 y Distrib 1.2.3", "1.2.3", FlavorMySQL, false},
      {"Distrib first whatever the flavour", "MariaDB Ver 5.5.5 Distrib 10.4.1", "10.4.1",
       FlavorMariaDB, false},
      {"Percona beats MariaDB", "MariaDB and PERCONA Ver 8.1.0", "8.1.0", FlavorPercona, false},
      {"words in any case", "mArIaDb Ver 10.0.1", "10.0.1", FlavorMariaDB, false},
      {"white space of several kinds", "Ver\t\r\n\f 8.0.1", "8.0.1", FlavorMySQL, false},
      {"vertical tab is not white space", "Ver\v8.0.1", "", FlavorMySQL, true},
      {"case-sensitive patterns", "mysql  ver 8.0.1 distrib 8.0.2", "", FlavorMySQL, true},
      {"no digits after Ver", "mysql  Ver x.y", "", FlavorMySQL, true},
      {"dots only", "Ver ...", "...", FlavorMySQL, false},
      {"non-ASCII digits", "Ver \xd9\xa1.2", "", FlavorMySQL, true},
      {"empty output", "", "", FlavorMySQL, true},
      {"Percona without a version", "Percona Server", "", FlavorPercona, true},
  };
  for (const auto& c : cases) {
    VersionInfo info = ParseVersion(c.output);
    EXPECT_EQ(info.version, c.version) << c.what;
    EXPECT_EQ(info.flavor, c.flavor) << c.what;
    EXPECT_EQ(info.error.has_value(), c.error) << c.what;
    if (c.error && info.error) {
      EXPECT_EQ(info.error->message(), kParseError + c.output + "'") << c.what;
    }
  }
}

TEST(ParseVersion, ErrorKeepsTheOutputUnchanged) {
  std::string output("garbage\n\twith \"quotes\" and \x01 control\n", 38);
  VersionInfo info = ParseVersion(output);
  ASSERT_TRUE(info.error);
  EXPECT_EQ(info.error->message(), kParseError + output + "'");
}

// The expression is linear-time: a long line of near-misses does not take long.
TEST(ParseVersion, LongOutput) {
  std::string output;
  for (int i = 0; i < 200000; ++i) output += "Ver Distrib ";
  output += "Ver 8.0.2";
  EXPECT_EQ(ParseVersion(output).version, "8.0.2");
}

struct SslCase {
  std::string version;
  int flavor;
  bool enable, verify;
  std::string ca;
  std::vector<std::string> want;
};

TEST(GetSslArgs, Table) {
  using V = std::vector<std::string>;
  const SslCase cases[] = {
      {"8.4.0", FlavorMySQL, false, true, "/ca.pem", V{}},
      {"11.4.2", FlavorMariaDB, true, false, "", V{"--ssl"}},
      {"11.4.2", FlavorMariaDB, true, true, "", V{"--ssl", "--ssl-verify-server-cert"}},
      {"", FlavorMariaDB, true, true, "/ca.pem",
       V{"--ssl-ca=/ca.pem", "--ssl", "--ssl-verify-server-cert"}},
      {"8.0.0", FlavorMySQL, true, false, "", V{"--ssl"}},
      {"8.0.0", FlavorMySQL, true, true, "", V{"--ssl", "--ssl-verify-server-cert"}},
      {"8.0.1", FlavorMySQL, true, false, "", V{"--ssl-mode=PREFERRED"}},
      {"8.0.1", FlavorMySQL, true, true, "", V{"--ssl-mode=VERIFY_IDENTITY"}},
      {"5.7.44", FlavorMySQL, true, false, "", V{"--ssl"}},
      {"5.7.44", FlavorPercona, true, true, "", V{"--ssl", "--ssl-verify-server-cert"}},
      {"8.0.36", FlavorPercona, true, false, "", V{"--ssl-mode=PREFERRED"}},
      {"8.4.0", FlavorMySQL, true, true, "/etc/ssl/ca.pem",
       V{"--ssl-ca=/etc/ssl/ca.pem", "--ssl-mode=VERIFY_IDENTITY"}},
      {"9.0.1", FlavorMySQL, true, false, "/c", V{"--ssl-ca=/c", "--ssl-mode=PREFERRED"}},
      {"...", FlavorMySQL, true, false, "", V{"--ssl"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetSslArgs(c.version, c.flavor, c.enable, c.verify, c.ca), c.want)
        << c.version << " flavour " << c.flavor << " verify " << c.verify;
  }
}

TEST(GetVersionInfo, RunsTheClientWithDashV) {
  std::string seenProgram;
  std::vector<std::string> seenArgs;
  Capture capture = [&](const std::string& p, const std::vector<std::string>& a, std::string& out) {
    seenProgram = p;
    seenArgs = a;
    out = "mysql  Ver 8.0.36 for Linux on x86_64 (MySQL Community Server - GPL)\n";
    return Status();
  };
  VersionInfo info = GetVersionInfo("/usr/bin/mysql", capture);
  EXPECT_EQ(seenProgram, "/usr/bin/mysql");
  EXPECT_EQ(seenArgs, std::vector<std::string>{"-V"});
  EXPECT_EQ(info.version, "8.0.36");
  EXPECT_EQ(info.flavor, FlavorMySQL);
  EXPECT_FALSE(info.error);
}

TEST(GetVersionInfo, FailedProbe) {
  Capture capture = [](const std::string&, const std::vector<std::string>&, std::string& out) {
    out = "mariadb  Ver 15.1 Distrib 10.11.6-MariaDB\n";
    return Status(Error("exit status 3", ChildEnd{false, 3}));
  };
  VersionInfo info = GetVersionInfo("/usr/bin/mariadb", capture);
  EXPECT_EQ(info.version, "");
  EXPECT_EQ(info.flavor, FlavorMySQL);
  ASSERT_TRUE(info.error);
  EXPECT_EQ(info.error->message(), "exit status 3");
  ASSERT_TRUE(info.error->child());
  EXPECT_EQ(info.error->child()->code, 3);
}

TEST(GetVersionInfo, SilentClient) {
  Capture capture = [](const std::string&, const std::vector<std::string>&, std::string& out) {
    out.clear();
    return Status();
  };
  VersionInfo info = GetVersionInfo("/usr/bin/mysql", capture);
  ASSERT_TRUE(info.error);
  EXPECT_EQ(info.error->message(), std::string(kParseError) + "'");
}

class Detect : public TempDirTest {
 protected:
  void touch(const std::string& name) {
    int fd = open((dir_ + "/" + name).c_str(), O_CREAT | O_WRONLY, 0755);
    ASSERT_GE(fd, 0);
    close(fd);
  }
};

TEST_F(Detect, FallsBackWithoutChecking) {
  EXPECT_EQ(DetectPrimaryBinary(dir_), dir_ + "/mysql");
  EXPECT_EQ(DetectDumpBinary(dir_), dir_ + "/mysqldump");
}

TEST_F(Detect, PrefersMariaDBNames) {
  touch("mariadb");
  touch("mysql");
  touch("mysqldump");
  EXPECT_EQ(DetectPrimaryBinary(dir_), dir_ + "/mariadb");
  // The dump client is chosen on its own, whichever interactive client was found.
  EXPECT_EQ(DetectDumpBinary(dir_), dir_ + "/mysqldump");
  touch("mariadb-dump");
  EXPECT_EQ(DetectDumpBinary(dir_), dir_ + "/mariadb-dump");
}

TEST_F(Detect, AnyKindOfEntryLinksFollowed) {
  ASSERT_EQ(mkdir((dir_ + "/mariadb").c_str(), 0755), 0);  // a directory counts
  EXPECT_EQ(DetectPrimaryBinary(dir_), dir_ + "/mariadb");
  ASSERT_EQ(symlink("nowhere", (dir_ + "/mariadb-dump").c_str()), 0);  // a dangling link not
  EXPECT_EQ(DetectDumpBinary(dir_), dir_ + "/mysqldump");
  EXPECT_EQ(DetectPrimaryBinary(dir_ + "/"), dir_ + "/mariadb");
}

// The option file as the clients read it: the server's file first, the password quoted so
// that nothing in it is option-file syntax, and a line feed or carriage return escaped so
// that it cannot start a line of its own.
TEST(PasswordOptionFile, Table) {
  const struct {
    std::string include, password, want;
  } cases[] = {
      {"", "", "[client]\n"},
      {"/etc/my.cnf", "", "!include /etc/my.cnf\n[client]\n"},
      {"/etc/mysql/my.cnf", "pw", "!include /etc/mysql/my.cnf\n[client]\npassword=\"pw\"\n"},
      {"", "p\"a\\ss #;'x =y", "[client]\npassword=\"p\\\"a\\\\ss #;'x =y\"\n"},
      {"", " blanks at both ends ", "[client]\npassword=\" blanks at both ends \"\n"},
      {"", "a\n[mysqldump]\r\nuser=root",
       "[client]\npassword=\"a\\n[mysqldump]\\r\\nuser=root\"\n"},
      {"", "\\", "[client]\npassword=\"\\\\\"\n"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = PasswordOptionFile(c.include, c.password);
    ASSERT_TRUE(got) << c.password;
    EXPECT_EQ(*got, c.want) << c.password;
  }
}

TEST(PasswordOptionFile, WhatCannotBeWritten) {
  Result<std::string> nul = PasswordOptionFile("", std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(),
            "the database password holds a NUL byte, which no client can be given");
  EXPECT_FALSE(PasswordOptionFile("/etc/my.cnf\n[client]", "pw"));
}

}  // namespace
}  // namespace kavri::mysql
