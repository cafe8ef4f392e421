// kavri db with recorders standing in for the database clients: the connection settings,
// the argument vectors of every sub-command, the pager rule, the flavour and version rules
// of the TLS options, and bad settings files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/argv.h"
#include "support/fakehost.h"

namespace kvrtest {
namespace {

using Db = BlackBox;

constexpr const char* kClient = "/usr/bin/mariadb";
constexpr const char* kDump = "/usr/bin/mariadb-dump";
constexpr const char* kShadow = "/etc/kvr/.kvr.shadow";
constexpr const char* kDsn = "/etc/kvr/private/dsn.ini";

// Standard error without the standard logger's "YYYY/MM/DD HH:MM:SS " before each line.
std::string undated(const std::string& err) {
  static constexpr std::string_view kForm = "dddd/dd/dd dd:dd:dd ";
  std::string out;
  size_t i = 0;
  while (i < err.size()) {
    size_t end = err.find('\n', i);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string_view line(err.data() + i, end - i);
    bool stamped = line.size() > kForm.size();
    for (size_t k = 0; stamped && k < kForm.size(); ++k) {
      stamped = kForm[k] == 'd' ? line[k] >= '0' && line[k] <= '9' : line[k] == kForm[k];
    }
    out.append(stamped ? line.substr(kForm.size()) : line);
    i = end;
  }
  return out;
}

// The client's first argument: its option file, on a descriptor of its own.
constexpr const char* kOptionFileArg = "--defaults-file=/dev/fd/3";

// The option file that holds the password "secret".
constexpr const char* kSecretFile = "[client]\npassword=\"secret\"\n";

// A client that reads its option file and records what it holds, its environment and its
// descriptors.
Recorder& client(FakeHost& host, const std::string& path) {
  return host.recorder(path).recordEnv({"MYSQL_PWD"}).readOptionFile().recordFds();
}

// The password reached the client in the option file on descriptor 3 and nowhere else: not in
// its environment (the caller's MYSQL_PWD is gone too), nor to a second read, nor to a child of
// the client; that pipe is open in the client once.
void expectOptionFile(const Record& r, const std::string& want, const std::string& what) {
  ASSERT_GE(r.argv.size(), 2u) << what;
  EXPECT_EQ(r.argv[1], kOptionFileArg) << what;
  EXPECT_EQ(r.optionFile, want) << what;
  EXPECT_EQ(r.optionFileAgain, "") << what;
  EXPECT_EQ(r.optionFileInChild, "") << what;
  EXPECT_EQ(r.env.at("MYSQL_PWD"), std::nullopt) << what;
  ASSERT_TRUE(r.fds.contains(3)) << what;
  EXPECT_TRUE(r.fds.at(3).starts_with("pipe:[")) << what << ": " << r.fds.at(3);
  for (const auto& [fd, is] : r.fds) {
    if (fd != 3) {
      EXPECT_NE(is, r.fds.at(3)) << what << ": also at " << fd;
    }
  }
}

// Another child of the same kavri does not hold the client's option file.
void expectNotHeld(const Record& other, const Record& client, const std::string& what) {
  ASSERT_TRUE(client.fds.contains(3)) << what;
  for (const auto& [fd, is] : other.fds) {
    EXPECT_NE(is, client.fds.at(3)) << what << ": " << other.name << " holds it at " << fd;
  }
}

// A host with recorders for both clients, a password file, and a MYSQL_PWD of the caller's.
struct ClientHost {
  FakeHost host;
  ClientHost() {
    client(host, kClient);
    client(host, kDump);
    host.write(kShadow, "secret\n", 0600);
    host.setEnv("MYSQL_PWD", "the caller's");
  }
  std::vector<Record> records() const { return host.records(); }
};

// ---------------------------------------------------------------------------------------
// The argument vector of each sub-command, and the pager rule.

struct RowCase {
  Argv args;
  std::string program;
  Argv tail;  // after defaults and user: the database name (interactive) and the extras
};

const std::vector<RowCase>& rowCases() {
  static const std::vector<RowCase> cases = {
      {{}, kClient, {"kvr"}},
      {{"tables"}, kClient, {"kvr", "--skip-column-names", "--batch", "--execute", "show tables;"}},
      {{"tables", "x", "y"},
       kClient,
       {"kvr", "--skip-column-names", "--batch", "--execute", "show tables;"}},
      {{"show", "domains"}, kClient, {"kvr", "--table", "--execute", "select * from domains;"}},
      {{"show", "a b;", "ignored"},
       kClient,
       {"kvr", "--table", "--execute", "select * from a b;;"}},
      {{"desc", "clients"}, kClient, {"kvr", "--table", "--execute", "desc clients;"}},
      {{"show"}, kClient, {"kvr", "--table", "--execute", "show"}},
      {{"desc"}, kClient, {"kvr", "--table", "--execute", "desc"}},
      {{"Tables"}, kClient, {"kvr", "--table", "--execute", "Tables"}},
      {{"dump"}, kDump, {"--databases", "kvr"}},
      {{"dump", "a", "b"}, kDump, {"--databases", "a", "b"}},
      {{"dump", "b", "a", ""}, kDump, {"--databases", "b", "a", ""}},
      {{"-e", "select 1"}, kClient, {"kvr", "-e", "select 1"}},
      {{"--vertical", "-e", "select 2"}, kClient, {"kvr", "--vertical", "-e", "select 2"}},
      {{"select", "*", "from", "misc"},
       kClient,
       {"kvr", "--table", "--execute", "select", "*", "from", "misc"}},
      {{"select 1; select 2"}, kClient, {"kvr", "--table", "--execute", "select 1; select 2"}},
      {{""}, kClient, {"kvr", "--table", "--execute", ""}},
      {{"", "-e"}, kClient, {"kvr", "--table", "--execute", "", "-e"}},
  };
  return cases;
}

TEST_F(Db, ArgumentVectorOfEveryRow) {
  for (const RowCase& c : rowCases()) {
    ClientHost h;
    RunResult r = h.host.run(Concat({"db"}, c.args));
    EXPECT_EQ(r.status, 0) << Bracketed(c.args) << r.err;
    EXPECT_EQ(r.err, "") << Bracketed(c.args);
    std::vector<Record> recs = h.records();
    ASSERT_EQ(recs.size(), 1u) << Bracketed(c.args);
    EXPECT_EQ(recs[0].name, c.program) << Bracketed(c.args);
    EXPECT_EQ(recs[0].argv, Concat({c.program, kOptionFileArg, "-uadmin"}, c.tail))
        << Bracketed(c.args);
    expectOptionFile(recs[0], kSecretFile, Bracketed(c.args));
  }
}

// On a terminal everything but the console goes through "less"; into a pipe nothing does.
TEST_F(Db, PagerRule) {
  for (bool pty : {false, true}) {
    for (const RowCase& c : rowCases()) {
      ClientHost h;
      h.host.recorder(kClient).prints("client output\n");
      h.host.recorder(kDump).prints("dump output\n");
      h.host.recorder("/usr/bin/less").readStdin().recordEnv({"MYSQL_PWD"}).recordFds();
      RunOptions o;
      o.pty = pty;
      RunResult r = h.host.run(Concat({"db"}, c.args), o);
      EXPECT_EQ(r.status, 0) << Bracketed(c.args) << r.out;
      std::vector<Record> recs = h.records();
      bool paged = pty && !c.args.empty();
      ASSERT_EQ(recs.size(), paged ? 2u : 1u) << Bracketed(c.args) << " pty " << pty;
      const Record& client = recs[0].name == "/usr/bin/less" ? recs[1] : recs[0];
      EXPECT_EQ(client.name, c.program);
      if (paged) {
        const Record& less = recs[0].name == "/usr/bin/less" ? recs[0] : recs[1];
        EXPECT_EQ(less.argv, (Argv{"less", "--quit-if-one-screen", "--no-init"}));
        EXPECT_EQ(less.stdinData, c.program == kDump ? "dump output\n" : "client output\n");
        EXPECT_EQ(client.tty, "tpt") << Bracketed(c.args);  // its output is the pager's pipe
        EXPECT_EQ(less.tty, "ptt");
        // Neither the option file's descriptor nor any password reaches the pager.
        expectNotHeld(less, client, Bracketed(c.args));
        EXPECT_EQ(less.env.at("MYSQL_PWD"), std::nullopt);
      } else {
        EXPECT_EQ(client.tty, pty ? "ttt" : "ppp") << Bracketed(c.args);
      }
      expectOptionFile(client, kSecretFile, Bracketed(c.args));
    }
  }
}

TEST_F(Db, ClientStatusAndStartErrorsPassThrough) {
  {
    ClientHost h;
    h.host.recorder(kClient).exitWith(7);
    RunResult r = h.host.run({"db", "tables"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "exit status 7\n");
  }
}

TEST_F(Db, ClientThatCannotStart) {
  KVRTEST_REQUIRE_SPAWN_ERRORS();
  // Neither client exists: the path falls back to /usr/bin/mysql, which fails to start.
  FakeHost host;
  host.write(kShadow, "secret\n", 0600);
  host.hideUsrBin("mariadb");
  host.hideUsrBin("mysql");
  RunResult r = host.run({"db", "tables"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fork/exec /usr/bin/mysql: no such file or directory\n");
}

// ---------------------------------------------------------------------------------------
// Connection settings: option files, the password file and the DSN file.

// The server's option file found is included first, so the client reads it as it would;
// the password group comes after it and so wins over a password there.
TEST_F(Db, OptionFileSearch) {
  struct Case {
    std::vector<std::string> files;     // created
    std::vector<std::string> dangling;  // symbolic links to nothing
    std::string want;
  } cases[] = {
      {{}, {}, kSecretFile},
      {{"/etc/mysql/my.cnf"}, {}, std::string("!include /etc/mysql/my.cnf\n") + kSecretFile},
      {{"/etc/my.cnf", "/etc/mysql/my.cnf"},
       {},
       std::string("!include /etc/my.cnf\n") + kSecretFile},
      {{"/etc/mysql/my.cnf"},
       {"/etc/my.cnf"},
       std::string("!include /etc/mysql/my.cnf\n") + kSecretFile},
      {{}, {"/etc/my.cnf", "/etc/mysql/my.cnf"}, kSecretFile},
  };
  for (const Case& c : cases) {
    ClientHost h;
    for (const auto& f : c.files) h.host.write(f, "[client]\n");
    for (const auto& f : c.dangling) h.host.symlink("/nonexistent/my.cnf", f);
    RunResult r = h.host.run({"db", "tables"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(h.records().size(), 1u);
    expectOptionFile(h.records()[0], c.want, c.want);
  }
}

TEST_F(Db, DsnOverridesEveryField) {
  ClientHost h;
  h.host.write(kDsn,
               "; written by the installer\n"
               "[kavri]\n"
               "dbname = panel_db\n"
               "host = \"db.internal\"\n"
               "port = 3307 # non-standard\n"
               "username = kvr_admin\n"
               "password = `dsn#pass;word`\n",
               0600);
  RunResult r = h.host.run({"db", "dump"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(h.records().size(), 1u);
  EXPECT_EQ(h.records()[0].argv, (Argv{kDump, kOptionFileArg, "-ukvr_admin", "-h", "db.internal",
                                       "-P", "3307", "--databases", "panel_db"}));
  expectOptionFile(h.records()[0], "[client]\npassword=\"dsn#pass;word\"\n", "dump");
}

TEST_F(Db, DsnEdgeCases) {
  struct Case {
    const char* what;
    std::string dsn;
    Argv wantArgv;         // after the program
    std::string wantFile;  // the option file
  } cases[] = {
      {"empty password replaces the file's",
       "[kavri]\npassword =\n",
       {kOptionFileArg, "-uadmin", "kvr"},
       "[client]\n"},
      {"empty user gives a lone -u",
       "[kavri]\nusername=\n",
       {kOptionFileArg, "-u", "kvr"},
       kSecretFile},
      {"letter case matters",
       "[kavri]\nDbname = x\nHost = h\n[Kavri]\nport = 1\n",
       {kOptionFileArg, "-uadmin", "kvr"},
       kSecretFile},
      {"no section kavri",
       "host = h\n[other]\nport = 1\n",
       {kOptionFileArg, "-uadmin", "kvr"},
       kSecretFile},
      {"comment cuts inside double quotes",
       "[kavri]\npassword = \"a#b\"\n",
       {kOptionFileArg, "-uadmin", "kvr"},
       "[client]\npassword=\"\\\"a\"\n"},
      {"references",
       "[DEFAULT]\nname = kvr\n[kavri]\ndbname = %(name)s_live\nusername = %(name)s\n",
       {kOptionFileArg, "-ukvr", "kvr_live"},
       kSecretFile},
      {"port text unparsed",
       "[kavri]\nport = not-a-port\n",
       {kOptionFileArg, "-uadmin", "-P", "not-a-port", "kvr"},
       kSecretFile},
  };
  for (const Case& c : cases) {
    ClientHost h;
    h.host.write(kDsn, c.dsn, 0600);
    RunResult r = h.host.run({"db"});
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(r.err, "") << c.what;
    ASSERT_EQ(h.records().size(), 1u) << c.what;
    EXPECT_EQ(h.records()[0].argv, Concat({kClient}, c.wantArgv)) << c.what;
    expectOptionFile(h.records()[0], c.wantFile, c.what);
  }
}

// A DSN file that cannot be used leaves every default in place, with the reader's reason.
TEST_F(Db, BadDsnFile) {
  const std::string prefix = "Cannot load Kavri DSN configuration: ";
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> make;
    uid_t uid;
    std::string wantErr;
  } cases[] = {
      {"malformed",
       [](FakeHost& h) { h.write(kDsn, "[kavri]\nhost = h\npassword s3cr3t\n", 0600); }, kRootUid,
       prefix + "parse /etc/kvr/private/dsn.ini: line 3: key line without \"=\" or \":\"\n"},
      {"unclosed header", [](FakeHost& h) { h.write(kDsn, "[kavri\nhost = h\n", 0600); }, kRootUid,
       prefix + "parse /etc/kvr/private/dsn.ini: line 1: section header without \"]\"\n"},
      {"huge",
       [](FakeHost& h) { h.write(kDsn, "[kavri]\nhost = h\n" + std::string(5 << 20, '#'), 0600); },
       kRootUid, prefix + "read /etc/kvr/private/dsn.ini: file is larger than 4194304 bytes\n"},
      {"endless", [](FakeHost& h) { h.symlink("/dev/zero", kDsn); }, kRootUid,
       prefix + "read /etc/kvr/private/dsn.ini: file is larger than 4194304 bytes\n"},
      {"references without end",
       [](FakeHost& h) {
         std::string dsn = "[kavri]\nhost = h\n";
         for (int i = 0; i < 40; ++i) {
           std::string next = "%(k" + std::to_string(i + 1) + ")s";
           dsn += "k" + std::to_string(i) + " = " + next + next + "\n";
         }
         h.write(kDsn, dsn + "k40 = x\n", 0600);
       },
       kRootUid,
       prefix + "parse /etc/kvr/private/dsn.ini: key \"k0\" in section \"kavri\": references "
                "expand past 1048576 bytes\n"},
      {"unreadable for kvradm", [](FakeHost& h) { h.write(kDsn, "[kavri]\nhost = h\n", 0600); },
       kKvradmUid, prefix + "open /etc/kvr/private/dsn.ini: permission denied\n"},
      {"a directory, silently", [](FakeHost& h) { h.mkdir(kDsn); }, kRootUid, ""},
      {"a dangling link, silently", [](FakeHost& h) { h.symlink("/nonexistent", kDsn); }, kRootUid,
       ""},
  };
  for (const Case& c : cases) {
    ClientHost h;
    h.host.write(kShadow, "secret\n", 0644);  // readable by kvradm too
    c.make(h.host);
    RunResult r = h.host.run({"db", "tables"}, c.uid);
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(undated(r.err), c.wantErr) << c.what;
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << c.what;
    ASSERT_EQ(h.records().size(), 1u) << c.what;
    EXPECT_EQ(h.records()[0].argv,
              (Argv{kClient, kOptionFileArg, "-uadmin", "kvr", "--skip-column-names", "--batch",
                    "--execute", "show tables;"}))
        << c.what;
    expectOptionFile(h.records()[0], kSecretFile, c.what);
  }
}

TEST_F(Db, PasswordFile) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file
    mode_t mode;
    uid_t uid;
    std::string wantFile, wantErr;
  } cases[] = {
      {"trimmed", " \tpw with blanks\t \n\n", 0600, kRootUid,
       "[client]\npassword=\"pw with blanks\"\n", ""},
      {"carriage return kept", "pw\r\n", 0600, kRootUid, "[client]\npassword=\"pw\\r\"\n", ""},
      {"missing", std::nullopt, 0600, kRootUid, "[client]\n",
       "Unable to get password: open /etc/kvr/.kvr.shadow: no such file or directory\n"},
      {"unreadable", "pw\n", 0600, kKvradmUid, "[client]\n",
       "Unable to get password: open /etc/kvr/.kvr.shadow: permission denied\n"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    client(host, kClient);
    if (c.content) host.write(kShadow, *c.content, c.mode);
    RunResult r = host.run({"db"}, c.uid);
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(undated(r.err), c.wantErr) << c.what;
    ASSERT_EQ(host.records().size(), 1u) << c.what;
    // Never on the command line, and an empty one gives no password line at all.
    EXPECT_EQ(host.records()[0].argv, (Argv{kClient, kOptionFileArg, "-uadmin", "kvr"}));
    expectOptionFile(host.records()[0], c.wantFile, c.what);
  }
}

// Whatever a password holds, it stays one value of the password line: quotes, backslashes,
// comment and assignment characters, blanks, and line ends that would otherwise start a line
// of options.
TEST_F(Db, PasswordsFullOfOptionFileSyntax) {
  struct Case {
    std::string password, wantLine;
  } cases[] = {
      {"p\"a\\ss #;'x =y", "password=\"p\\\"a\\\\ss #;'x =y\""},
      {"a\nhost=elsewhere", "password=\"a\\nhost=elsewhere\""},
      {"x\r\n[mysqldump]\nuser=root", "password=\"x\\r\\n[mysqldump]\\nuser=root\""},
      {"\"", "password=\"\\\"\""},
      {"ends in a backslash\\", "password=\"ends in a backslash\\\\\""},
      {"tab\tinside\x1b[0m", "password=\"tab\tinside\x1b[0m\""},
      {"!include /etc/shadow", "password=\"!include /etc/shadow\""},
  };
  for (const Case& c : cases) {
    FakeHost host;
    client(host, kClient);
    host.write(kShadow, c.password, 0600);
    RunResult r = host.run({"db", "tables"});
    EXPECT_EQ(r.status, 0) << c.password << r.err;
    ASSERT_EQ(host.records().size(), 1u) << c.password;
    expectOptionFile(host.records()[0], "[client]\n" + c.wantLine + "\n", c.password);
  }
}

// A password the client cannot be handed stops the command before any client starts.
TEST_F(Db, PasswordThatCannotBeHandedOver) {
  // Above one pipe buffer on any page size (a 64 KiB page gives 1 MiB).
  const std::string huge(2 << 20, 'x');
  struct Case {
    const char* what;
    std::string password;
    std::string wantErr;  // its beginning
  } cases[] = {
      {"NUL byte", std::string("a\0b", 3),
       "the database password holds a NUL byte, which no client can be given\n"},
      {"too long", huge,
       "cannot hand the database password to the client: 2097173 bytes are more than one pipe "
       "holds ("},
  };
  for (const Case& c : cases) {
    for (const Argv& args : {Argv{"db", "tables"}, Argv{"db", "dump"}}) {
      ClientHost h;
      h.host.write(kShadow, c.password, 0600);
      RunOptions o;
      o.timeout = std::chrono::seconds(20);
      RunResult r = h.host.run(args, o);
      EXPECT_FALSE(r.timedOut) << c.what;
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_TRUE(r.err.starts_with(c.wantErr)) << c.what << ": " << r.err;
      EXPECT_TRUE(h.records().empty()) << c.what;
    }
  }
  // What fits into the buffer goes through whole.
  ClientHost h;
  const std::string long_(60000, 'y');
  h.host.write(kShadow, long_, 0600);
  RunResult r = h.host.run({"db", "tables"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(h.records().size(), 1u);
  expectOptionFile(h.records()[0], "[client]\npassword=\"" + long_ + "\"\n", "60000 bytes");
}

// A password file that is no regular file is refused as unreadable: no hang on a FIFO, no
// endless read from a device; the client still starts, without a password.
TEST_F(Db, PasswordFileThatIsNoRegularFile) {
  struct Case {
    std::string name, kind;
    bool fifo;
  } cases[] = {{"FIFO", "a FIFO", true}, {"/dev/zero", "a character device", false}};
  for (const Case& c : cases) {
    FakeHost host;
    client(host, kClient);
    if (c.fifo) {
      host.fifo(kShadow);
    } else {
      host.symlink("/dev/zero", kShadow);
    }
    RunOptions opts;
    opts.timeout = std::chrono::seconds(10);
    RunResult r = host.run({"db"}, opts);
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(undated(r.err), "Unable to get password: read /etc/kvr/.kvr.shadow: is " + c.kind +
                                  ", not a regular file\n")
        << c.name;
    ASSERT_EQ(host.records().size(), 1u) << c.name;
    expectOptionFile(host.records()[0], "[client]\n", c.name);
  }
}

// The password file is read even when the DSN file supplies the password.
TEST_F(Db, PasswordWarningBesideDsnPassword) {
  FakeHost host;
  client(host, kClient);
  host.write(kDsn, "[kavri]\npassword = from-dsn\n", 0600);
  RunResult r = host.run({"db"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(undated(r.err),
            "Unable to get password: open /etc/kvr/.kvr.shadow: no such file or directory\n");
  expectOptionFile(host.records().at(0), "[client]\npassword=\"from-dsn\"\n", "from the DSN");
}

}  // namespace
}  // namespace kvrtest
