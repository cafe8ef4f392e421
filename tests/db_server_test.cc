// kavri db against a real MariaDB server through the real clients /usr/bin/mariadb and
// /usr/bin/mariadb-dump: queries, dumps, the console and the pager on a terminal, TLS
// negotiated and verified, and what the client process really receives.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/argv.h"
#include "support/fakehost.h"
#include "support/mariadb.h"

namespace kvrtest {
namespace {

constexpr const char* kShadow = "/etc/kvr/.kvr.shadow";
constexpr const char* kDsn = "/etc/kvr/private/dsn.ini";
constexpr const char* kPanelIni = "/usr/local/kvr/admin/conf/panel.ini";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Argv splitNul(const std::string& s) {
  Argv out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('\0', i);
    if (j == std::string::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// A process as /proc shows it.
struct Proc {
  pid_t pid = 0;
  std::string comm;
  Argv argv;
  Argv environ;
};

std::vector<Proc> childrenOf(pid_t parent) {
  std::vector<Proc> out;
  DIR* d = opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    Proc p;
    p.pid = pid;
    p.comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    p.argv = splitNul(slurp("/proc/" + std::to_string(pid) + "/cmdline"));
    p.environ = splitNul(slurp("/proc/" + std::to_string(pid) + "/environ"));
    out.push_back(p);
  }
  closedir(d);
  return out;
}

// Waits until kavri has a child named comm that is not the "-V" probe; what /proc showed
// of it.
Proc waitForChild(pid_t kavri, const std::string& comm) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const Proc& p : childrenOf(kavri)) {
      if (p.comm == comm && p.argv.size() > 2) return p;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

// What a descriptor gives now, without waiting: "<writer open>" where a read would wait.
std::string readNow(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "<open failed>";
  std::string data;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      data += errno == EAGAIN ? "<writer open>" : "<read failed>";
      break;
    }
  }
  close(fd);
  return data;
}

std::map<std::string, std::string> envMap(const Argv& environ) {
  std::map<std::string, std::string> m;
  for (const std::string& kv : environ) {
    size_t eq = kv.find('=');
    if (eq != std::string::npos) m[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return m;
}

// A panel host whose settings point at the test server.
class DbServer : public BlackBox {
 protected:
  void SetUp() override {
    BlackBox::SetUp();
    if (IsSkipped()) return;
    KVRTEST_REQUIRE_MARIADB(server);
    db_ = server;
    db_->connectPanel(host_);
  }

  void tls(bool verify, const std::string& ca) {
    host_.write(kPanelIni, std::string("[database]\ntls.enable = true\n") +
                               "tls.verifyServerCert = " + (verify ? "true" : "false") + "\n" +
                               (ca.empty() ? "" : "tls.sslCA = " + ca + "\n"));
  }

  Argv connection() const {
    return {"--defaults-file=/dev/fd/3",
            "-u" + db_->user,
            "-h",
            db_->host,
            "-P",
            std::to_string(db_->port),
            "kvr"};
  }

  MariaDbServer* db_ = nullptr;
  FakeHost host_;
};

TEST_F(DbServer, Tables) {
  RunResult r = host_.run({"db", "tables"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Not even MariaDB 11.4's warning that it drops its certificate check for want of a password.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "clients\ndomains\nmisc\n");
}

TEST_F(DbServer, ShowAndDesc) {
  RunResult r = host_.run({"db", "show", "domains"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "+----+------------------+-----------+\n"
            "| id | name             | client_id |\n"
            "+----+------------------+-----------+\n"
            "|  1 | example.com      |         1 |\n"
            "|  2 | example.net      |         2 |\n"
            "|  3 | shop.example.org |         1 |\n"
            "+----+------------------+-----------+\n");
  r = host_.run({"db", "desc", "clients"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("| login | varchar(32) | NO   |     | NULL    |       |"), std::string::npos)
      << r.out;
  // The table name goes into the statement as typed: a missing table is the server's error.
  r = host_.run({"db", "show", "nosuch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Table 'kvr.nosuch' doesn't exist"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 14), "exit status 1\n");
}

TEST_F(DbServer, StatementAndClientOption) {
  RunResult r = host_.run({"db", "select login, email from clients order by id"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "+-------+-------------------+\n"
            "| login | email             |\n"
            "+-------+-------------------+\n"
            "| alice | alice@example.com |\n"
            "| bob   | bob@example.net   |\n"
            "+-------+-------------------+\n");
  r = host_.run({"db", "-e", "select count(*) as n from domains"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "n\n3\n");
  r = host_.run({"db", "Tables"});  // not the sub-command: a statement the server rejects
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR 1064"), std::string::npos) << r.err;
}

TEST_F(DbServer, DumpOneAndSeveral) {
  RunResult r = host_.run({"db", "dump"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `kvr`"), std::string::npos);
  EXPECT_NE(r.out.find("INSERT INTO `domains` VALUES"), std::string::npos);
  EXPECT_EQ(r.out.find("kvr_extra"), std::string::npos);

  r = host_.run({"db", "dump", "kvr_extra", "kvr"});
  EXPECT_EQ(r.status, 0) << r.err;
  size_t extra = r.out.find("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `kvr_extra`");
  size_t panel = r.out.find("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `kvr` ");
  ASSERT_NE(extra, std::string::npos);
  ASSERT_NE(panel, std::string::npos);
  EXPECT_LT(extra, panel);
  EXPECT_NE(r.out.find("'kept in the second database'"), std::string::npos);

  r = host_.run({"db", "dump", "nosuchdb"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Got error: 1044: \"Access denied for user 'admin'@'%' to database "
                       "'nosuchdb'\""),
            std::string::npos)
      << r.err;
}

// The console, and what a program started from it sees: no password in its environment
// (not even the caller's), nothing left in the client's option file.
TEST_F(DbServer, ConsoleOnATerminal) {
  host_.setEnv("MYSQL_PWD", "the caller's");
  RunOptions o;
  o.pty = true;
  o.interact = [](PtySession& s) {
    ASSERT_TRUE(s.expect("MariaDB [kvr]> ")) << s.transcript();
    s.send("select name from domains where id = 2;\r");
    ASSERT_TRUE(s.expect("example.net")) << s.transcript();
    ASSERT_TRUE(s.expect("MariaDB [kvr]> ")) << s.transcript();
    for (const char* command : {"\\! env | grep -c MYSQL_PWD\r", "\\! wc -c < /dev/fd/3\r"}) {
      s.send(command);
      ASSERT_TRUE(s.expect("\r\n0\r\n")) << s.transcript();
      ASSERT_TRUE(s.expect("MariaDB [kvr]> ")) << s.transcript();
    }
    s.send("exit\r");
    EXPECT_TRUE(s.expect("Bye")) << s.transcript();
  };
  RunResult r = host_.run({"db"}, o);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("nowhere"), std::string::npos) << r.out;
}

// Every way into the database logs in over TLS whose certificate is checked against the
// settings' CA.
TEST_F(DbServer, EveryCommandOverVerifiedTls) {
  tls(true, db_->caFile);
  const struct {
    Argv args;
    std::string inOutput;
  } cases[] = {
      {{"db", "tables"}, "domains\n"},
      {{"db", "show", "misc"}, "| version | 18.0.62 |"},
      {{"db", "desc", "misc"}, "| param | varchar(32) |"},
      {{"db", "dump"}, "INSERT INTO `domains` VALUES"},
      {{"db", "show session status like 'Ssl_version'"}, "| Ssl_version   | TLSv1."},
  };
  for (const auto& c : cases) {
    RunResult r = host_.run(c.args);
    EXPECT_EQ(r.status, 0) << Joined(c.args) << r.err;
    EXPECT_EQ(r.err, "") << Joined(c.args);
    EXPECT_NE(r.out.find(c.inOutput), std::string::npos) << Joined(c.args) << r.out;
  }
  RunOptions o;
  o.pty = true;
  o.interact = [](PtySession& s) {
    ASSERT_TRUE(s.expect("MariaDB [kvr]> ")) << s.transcript();
    s.send("\\s\r");
    ASSERT_TRUE(s.expect("Cipher in use is")) << s.transcript();
    ASSERT_TRUE(s.expect("MariaDB [kvr]> ")) << s.transcript();
    s.send("exit\r");
    EXPECT_TRUE(s.expect("Bye")) << s.transcript();
  };
  RunResult r = host_.run({"db"}, o);
  EXPECT_EQ(r.status, 0) << r.out;
}

// Through a man in the middle reached by a name rather than at 127.0.0.1, a client that checks
// certificates by default (MariaDB 11.4 and later) does so through kavri: it refuses the
// relay's certificate, which no CA it knows vouches for and which is not the one the server
// vouches for through the password, and takes it once the test CA is in the system's store or
// given by the settings. Other clients take it unchecked unless the settings ask for a check.
TEST_F(DbServer, CertificateCheckedAwayFromTheLoopbackAddress) {
  std::string why;
  int relay = db_->relayPort(&why);
  ASSERT_GT(relay, 0) << why;
  db_->connectPanel(host_, db_->name, relay);
  db_->nameHost(host_);
  const std::string testCa = slurp(db_->caFile), otherCa = slurp(db_->otherCaFile);
  const bool byDefault = db_->clientVerifiesByDefault();
  const struct {
    const char* what;
    const std::string& store;  // the only CA the system trusts
    std::string settings;      // section "database" of the panel settings
    bool accepted;
  } cases[] = {
      {"unknown CA, no settings", otherCa, "", !byDefault},
      {"test CA in the store, no settings", testCa, "", true},
      {"unknown CA, the settings' CA", otherCa,
       "tls.enable = true\ntls.verifyServerCert = true\ntls.sslCA = " + db_->caFile + "\n", true},
      {"unknown CA, checked", otherCa, "tls.enable = true\ntls.verifyServerCert = true\n", false},
  };
  for (const auto& c : cases) {
    host_.trustOnly(c.store);
    host_.write(kPanelIni, "[database]\n" + c.settings);
    for (const Argv& args : {Argv{"db", "tables"}, Argv{"db", "dump"}}) {
      std::string what = std::string(c.what) + ": " + Joined(args);
      RunResult r = host_.run(args);
      EXPECT_EQ(r.err.find("passwordless"), std::string::npos) << what << r.err;
      if (c.accepted) {
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_NE(r.out.find("domains"), std::string::npos) << what << r.out;
      } else {
        EXPECT_NE(r.status, 0) << what;
        EXPECT_EQ(r.out.find("domains"), std::string::npos) << what << r.out;
        // The client's own words: "ERROR 2026", or the dump client's "Got error: 2026".
        EXPECT_NE(r.err.find("2026"), std::string::npos) << what << r.err;
      }
    }
  }
}

// A result longer than the screen stops in the real less until "q".
TEST_F(DbServer, PagerOnATerminal) {
  RunOptions o;
  o.pty = true;
  o.interact = [&](PtySession& s) {
    ASSERT_TRUE(s.expect("|  20 |")) << s.transcript();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.send("q");
  };
  RunResult r = host_.run({"db", "select seq from seq_1_to_200"}, o);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("| seq |"), std::string::npos);
  EXPECT_EQ(r.out.find("| 200 |"), std::string::npos) << "the whole result was shown unpaged";

  // Short output: less leaves by itself.
  o.interact = nullptr;
  r = host_.run({"db", "tables"}, o);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("clients\r\ndomains\r\nmisc"), std::string::npos) << r.out;
}

// Ctrl-C at the console's prompt is the client's: it cancels the line typed so far, and
// kavri, which ignores it while the client runs, goes on waiting. The shell's prompt comes
// back only after the client has said "Bye". Clients before MariaDB 10.6 end at Ctrl-C
// instead ("Ctrl-C -- exit!"): kavri then ends with the client's status, not the signal.
TEST_F(DbServer, InterruptAtTheConsoleIsTheClients) {
  RunOptions o;
  o.pty = true;
  o.ptyStderrPipe = true;
  bool clientEnded = false;
  o.interact = [&clientEnded](PtySession& s) {
    ASSERT_TRUE(s.expect("MariaDB [kvr]> ")) << s.transcript();
    s.send("select 'cancelled' as x");
    ASSERT_TRUE(s.expect("select 'cancelled' as x")) << s.transcript();
    const size_t before = s.transcript().size();
    s.send("\x03");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool prompt = false;
    while (!prompt && std::chrono::steady_clock::now() < deadline) {
      prompt = s.expect("MariaDB [kvr]> ", std::chrono::milliseconds(100));
      clientEnded = s.transcript().find("Ctrl-C -- exit!", before) != std::string::npos;
      if (clientEnded) return;
    }
    ASSERT_TRUE(prompt) << s.transcript();
    s.send("select 6 * 7 as answer;\r");
    ASSERT_TRUE(s.expect("42")) << s.transcript();
    ASSERT_TRUE(s.expect("MariaDB [kvr]> ")) << s.transcript();
    s.send("exit\r");
    EXPECT_TRUE(s.expect("Bye")) << s.transcript();
  };
  RunResult r = host_.run({"db"}, o);
  EXPECT_EQ(r.signal, 0);
  if (clientEnded) {
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.err.ends_with("exit status 1\n")) << r.err;
  } else {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  EXPECT_EQ(r.out.find("| cancelled |"), std::string::npos) << r.out;
}

// Ctrl-C while less shows a result: less stays in charge of the terminal, kavri waits for it,
// and "q" ends both.
TEST_F(DbServer, InterruptInThePagerLeavesItToLess) {
  RunOptions o;
  o.pty = true;
  o.ptyStderrPipe = true;
  o.interact = [&](PtySession& s) {
    ASSERT_TRUE(s.expect("|  20 |")) << s.transcript();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s.send("\x03");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Still less: it goes to the end when asked.
    s.send("G");
    ASSERT_TRUE(s.expect("| 200 |")) << s.transcript();
    s.send("q");
  };
  RunResult r = host_.run({"db", "select seq from seq_1_to_200"}, o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.timedOut);
  // The client had written all of its result before the interrupt, or died of it.
  EXPECT_TRUE(r.status == 0 || (r.status == 255 && r.err == "signal: interrupt\n"))
      << r.status << " " << r.err;
}

// What the client process receives, read from /proc while it runs: the password neither on
// its command line nor in its environment, where a caller's MYSQL_PWD is gone too, and its
// option file a pipe that, once the client has read it, gives nothing to a second reader.
TEST_F(DbServer, ClientArgumentsAndEnvironmentInProc) {
  host_.setEnv("MYSQL_PWD", "the caller's");
  for (bool withTls : {false, true}) {
    if (withTls) tls(true, db_->caFile);
    Proc client;
    std::vector<Proc> siblings;
    std::string fd3, again;
    RunOptions o;
    o.whileRunning = [&](pid_t kavri) {
      client = waitForChild(kavri, "mariadb");
      siblings = childrenOf(kavri);
      // Logged in: the client has read its option file.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline &&
             db_->rootQuery("SELECT COUNT(*) FROM information_schema.processlist WHERE user = "
                            "'admin' AND info LIKE 'select sleep%'") != "1\n") {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const std::string fd = "/proc/" + std::to_string(client.pid) + "/fd/3";
      char target[256] = {};
      fd3 = readlink(fd.c_str(), target, sizeof target - 1) > 0 ? target : "";
      again = readNow(fd);
    };
    RunResult r = host_.run({"db", "select sleep(2) as s"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Argv want = {"/usr/bin/mariadb"};
    const Argv conn = connection();
    want.insert(want.end(), conn.begin(), conn.end());
    if (withTls)
      want.insert(want.end(), {"--ssl-ca=" + db_->caFile, "--ssl", "--ssl-verify-server-cert"});
    want.insert(want.end(), {"--table", "--execute", "select sleep(2) as s"});
    EXPECT_EQ(client.argv, want);
    EXPECT_FALSE(envMap(client.environ).contains("MYSQL_PWD"));
    EXPECT_TRUE(fd3.starts_with("pipe:[")) << fd3;
    EXPECT_EQ(again, "");
    for (const Proc& p : siblings) {
      for (const std::string& a : p.argv) {
        EXPECT_EQ(a.find("nowhere"), std::string::npos) << "password on a command line";
      }
    }
  }
}

TEST_F(DbServer, TlsNegotiatedAndVerified) {
  const Argv query = {"db", "-e", "show session status like 'Ssl_version'"};
  const std::string negotiated = "Variable_name\tValue\nSsl_version\tTLSv1.";

  tls(true, db_->caFile);
  RunResult r = host_.run(query);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(negotiated)) << r.out;

  // Unverified, the test CA's certificate is taken as it comes.
  tls(false, "");
  r = host_.run(query);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(negotiated)) << r.out;

  // Verified against a CA that did not issue it (of the same name), or against the system
  // store that does not hold the test CA, the client refuses with its own status. Clients
  // that accept this server's certificate with no CA given (see certAcceptedWithoutCa) do so
  // for the system store through kavri too; a CA given is binding on every client.
  for (const std::string& ca : {db_->otherCaFile, std::string()}) {
    tls(true, ca);
    r = host_.run(query);
    if (ca.empty() && db_->certAcceptedWithoutCa) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out.starts_with(negotiated)) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << ca;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ERROR 2026"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nexit status 1\n")) << r.err;
  }
}

TEST_F(DbServer, WrongPasswords) {
  // A carriage return stays part of the password, which the server then rejects.
  host_.write(kShadow, db_->password + "\r\n", 0600);
  RunResult r = host_.run({"db", "tables"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Access denied for user 'admin'@'127.0.0.1' (using password: YES)"),
            std::string::npos)
      << r.err;
  // The DSN's empty password wins over the file's.
  host_.write(kShadow, db_->password + "\n", 0600);
  host_.write(
      kDsn,
      "[kavri]\nhost = " + db_->host + "\nport = " + std::to_string(db_->port) + "\npassword =\n",
      0600);
  r = host_.run({"db", "tables"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(using password: NO)"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kvrtest
