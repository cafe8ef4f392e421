// kavri db with TLS turned on in the panel settings: the "-V" probe of the interactive
// client, the options chosen by flavour and version from real clients' version lines,
// and a probe that fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/argv.h"
#include "support/fakehost.h"

namespace kvrtest {
namespace {

using DbTls = BlackBox;

constexpr const char* kShadow = "/etc/kvr/.kvr.shadow";
constexpr const char* kDsn = "/etc/kvr/private/dsn.ini";
constexpr const char* kPanelIni = "/usr/local/kvr/admin/conf/panel.ini";

// Version lines as the products print them for "-V".
struct Product {
  const char* name;
  const char* program;  // where its client stands: MariaDB's as mariadb, the others as mysql
  const char* line;
  bool newStyle;  // takes --ssl-mode
};

const Product kProducts[] = {
    {"MySQL 5.7", "/usr/bin/mysql",
     "mysql  Ver 14.14 Distrib 5.7.44, for Linux (x86_64) using  EditLine wrapper\n", false},
    {"MySQL 8.0.0", "/usr/bin/mysql",
     "mysql  Ver 8.0.0-dmr for Linux on x86_64 (MySQL Community Server (GPL))\n", false},
    {"MySQL 8.0.36", "/usr/bin/mysql",
     "mysql  Ver 8.0.36 for Linux on x86_64 (MySQL Community Server - GPL)\n", true},
    {"MySQL 8.4", "/usr/bin/mysql",
     "mysql  Ver 8.4.0 for Linux on x86_64 (MySQL Community Server - GPL)\n", true},
    {"Percona 5.7", "/usr/bin/mysql",
     "mysql  Ver 14.14 Distrib 5.7.44-48, for debian-linux-gnu (x86_64) using  6.2\n", false},
    {"Percona 8.0", "/usr/bin/mysql",
     "mysql  Ver 8.0.36-28 for Linux on x86_64 (Percona Server (GPL), Release 28, Revision "
     "47601f19)\n",
     true},
    {"MariaDB 10", "/usr/bin/mariadb",
     "mariadb  Ver 15.1 Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64) using  EditLine "
     "wrapper\n",
     false},
    {"MariaDB 10 as mysql", "/usr/bin/mysql",
     "mysql  Ver 15.1 Distrib 10.3.39-MariaDB, for debian-linux-gnu (x86_64) using readline 5.2\n",
     false},
    // Neither "Distrib" nor "Ver": MariaDB needs no version for its options.
    {"MariaDB 11", "/usr/bin/mariadb",
     "mariadb from 11.4.2-MariaDB, client 15.2 for debian-linux-gnu (x86_64) using  EditLine "
     "wrapper\n",
     false},
};

// A client that records its environment, its option file and its descriptors.
Recorder& client(FakeHost& host, const std::string& path) {
  return host.recorder(path).recordEnv({"MYSQL_PWD"}).readOptionFile().recordFds();
}

// The probe ran with no password: none in its environment (the caller's is kept from it too),
// no option file, and not the client's descriptor, which exists already while it runs.
void expectProbeWithoutPassword(const Record& probe, const Record& client,
                                const std::string& what) {
  EXPECT_EQ(probe.env.at("MYSQL_PWD"), std::nullopt) << what;
  EXPECT_EQ(probe.optionFile, "<none>") << what;
  ASSERT_TRUE(client.fds.contains(3)) << what;
  for (const auto& [fd, is] : probe.fds) {
    EXPECT_NE(is, client.fds.at(3)) << what << ": the probe holds it at " << fd;
  }
}

// The client's password, in the option file on descriptor 3 and not in its environment.
void expectClientPassword(const Record& client, const std::string& what) {
  EXPECT_EQ(client.optionFile, "[client]\npassword=\"secret\"\n") << what;
  EXPECT_EQ(client.env.at("MYSQL_PWD"), std::nullopt) << what;
}

// A host whose interactive client is the product's, answering "-V" with its line.
struct ProductHost {
  FakeHost host;
  std::string program;
  // The dump client is MariaDB's, or with oldDumpName only "mysqldump".
  explicit ProductHost(const Product& p, bool oldDumpName = false) : program(p.program) {
    if (program == "/usr/bin/mysql") host.hideUsrBin("mariadb");
    client(host, program).onArgs("-V", p.line, 0);
    if (oldDumpName) host.hideUsrBin("mariadb-dump");
    client(host, oldDumpName ? "/usr/bin/mysqldump" : "/usr/bin/mariadb-dump");
    host.write(kShadow, "secret\n", 0600);
    host.write(kDsn, "[kavri]\nhost = 127.0.0.1\nport = 3306\n", 0600);
    host.setEnv("MYSQL_PWD", "the caller's");
  }
};

struct TlsCase {
  std::string settings;  // section "database" of the panel settings
  bool verify;
  std::string ca;
};

TEST_F(DbTls, FlavourAndVersionRules) {
  const TlsCase tlsCases[] = {
      {"tls.enable = true\n", false, ""},
      {"tls.enable = true\ntls.verifyServerCert = true\n", true, ""},
      {"tls.enable = true\ntls.verifyServerCert = true\ntls.sslCA = /etc/kvr/ca.pem\n", true,
       "/etc/kvr/ca.pem"},
      {"tls.enable = true\ntls.verifyServerCert = yes\ntls.sslCA = \"/srv/my ca.pem\"\n", false,
       "/srv/my ca.pem"},
  };
  for (const Product& p : kProducts) {
    for (const TlsCase& t : tlsCases) {
      ProductHost h(p);
      h.host.write(kPanelIni, "[database]\n" + t.settings);
      RunResult r = h.host.run({"db", "tables"});
      std::string what = std::string(p.name) + " with " + t.settings;
      EXPECT_EQ(r.status, 0) << what << r.err;
      EXPECT_EQ(r.err, "") << what;
      std::vector<Record> recs = h.host.records();
      ASSERT_EQ(recs.size(), 2u) << what;
      EXPECT_EQ(recs[0].argv, (Argv{p.program, "-V"})) << what;
      expectProbeWithoutPassword(recs[0], recs[1], what);
      Argv tls;
      if (!t.ca.empty()) tls.push_back("--ssl-ca=" + t.ca);
      if (p.newStyle) {
        tls.push_back(t.verify ? "--ssl-mode=VERIFY_IDENTITY" : "--ssl-mode=PREFERRED");
      } else {
        tls.push_back("--ssl");
        if (t.verify) tls.push_back("--ssl-verify-server-cert");
      }
      Argv want = Concat(Concat({p.program, "--defaults-file=/dev/fd/3", "-uadmin", "-h",
                                 "127.0.0.1", "-P", "3306", "kvr"},
                                tls),
                         {"--skip-column-names", "--batch", "--execute", "show tables;"});
      EXPECT_EQ(recs[1].argv, want) << what;
      expectClientPassword(recs[1], what);
    }
  }
}

// A dump is started with the options of the interactive client, which is the one probed.
TEST_F(DbTls, DumpTakesTheInteractiveClientsOptions) {
  ProductHost h(kProducts[3], true);  // MySQL 8.4 as /usr/bin/mysql, with mysqldump
  h.host.write(kPanelIni, "[database]\ntls.enable = true\ntls.verifyServerCert = true\n");
  RunResult r = h.host.run({"db", "dump", "kvr", "kvr_extra"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Record> recs = h.host.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].argv, (Argv{"/usr/bin/mysql", "-V"}));
  EXPECT_EQ(recs[1].name, "/usr/bin/mysqldump");
  EXPECT_EQ(recs[1].argv,
            (Argv{"/usr/bin/mysqldump", "--defaults-file=/dev/fd/3", "-uadmin", "-h", "127.0.0.1",
                  "-P", "3306", "--ssl-mode=VERIFY_IDENTITY", "--databases", "kvr", "kvr_extra"}));
  expectProbeWithoutPassword(recs[0], recs[1], "dump");
  expectClientPassword(recs[1], "dump");
}

// Only the exact word "true" turns TLS on; a settings file that cannot be used turns nothing on.
TEST_F(DbTls, SettingsThatLeaveTlsOff) {
  const std::string settings[] = {
      "[database]\ntls.enable = True\n",
      "[database]\ntls.enable = 1\n",
      "[database]\ntls.enable = TRUE\ntls.verifyServerCert = true\n",
      "[Database]\ntls.enable = true\n",
      "[other]\ntls.enable = true\n",
      "tls.enable = true\n",
      "[database]\nTLS.enable = true\n",
      "[database\ntls.enable = true\n",  // does not load: silently no TLS
      "[database]\ntls.enable = true\nbroken line\n",
  };
  for (const std::string& s : settings) {
    ProductHost h(kProducts[3]);
    h.host.write(kPanelIni, s);
    RunResult r = h.host.run({"db", "-e", "select 1"});
    EXPECT_EQ(r.status, 0) << s << r.err;
    EXPECT_EQ(r.err, "") << s;
    std::vector<Record> recs = h.host.records();
    ASSERT_EQ(recs.size(), 1u) << s;  // no probe
    EXPECT_EQ(recs[0].argv, (Argv{"/usr/bin/mysql", "--defaults-file=/dev/fd/3", "-uadmin", "-h",
                                  "127.0.0.1", "-P", "3306", "kvr", "-e", "select 1"}))
        << s;
  }
  // A directory in its place is no settings file either.
  ProductHost h(kProducts[3]);
  h.host.mkdir(kPanelIni);
  RunResult r = h.host.run({"db", "tables"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(h.host.records().size(), 1u);
}

// A probe that does not give what TLS needs stops the command before any client starts.
TEST_F(DbTls, FailedProbe) {
  struct Case {
    const char* what;
    const char* program;
    std::string out;
    int status;
    int wantStatus;
    std::string wantErr;
  } cases[] = {
      {"prints nothing", "/usr/bin/mysql", "", 0, 1,
       "failed to parse MySQL version from the compilation string: ''\n"},
      {"prints no version", "/usr/bin/mysql", "mysql: unknown option '-V'\n", 0, 1,
       "failed to parse MySQL version from the compilation string: 'mysql: unknown option "
       "'-V'\n'\n"},
      {"Percona without a version", "/usr/bin/mysql", "Percona Server (GPL)\n", 0, 1,
       "failed to parse MySQL version from the compilation string: 'Percona Server (GPL)\n'\n"},
      {"exits non-zero", "/usr/bin/mysql",
       "mysql  Ver 8.0.36 for Linux on x86_64 (MySQL Community Server - GPL)\n", 3, 3,
       "exit status 3\n"},
      {"MariaDB exits non-zero", "/usr/bin/mariadb", "", 2, 2, "exit status 2\n"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    if (std::string(c.program) == "/usr/bin/mysql") host.hideUsrBin("mariadb");
    client(host, c.program).onArgs("-V", c.out, c.status);
    host.recorder("/usr/bin/mariadb-dump");
    host.setEnv("MYSQL_PWD", "the caller's");
    host.write(kShadow, "secret\n", 0600);
    host.write(kPanelIni, "[database]\ntls.enable = true\n");
    RunResult r = host.run({"db", "dump"});
    EXPECT_EQ(r.status, c.wantStatus) << c.what;
    EXPECT_EQ(r.err, c.wantErr) << c.what;
    std::vector<Record> recs = host.records();
    ASSERT_EQ(recs.size(), 1u) << c.what;  // the probe only
    EXPECT_EQ(recs[0].argv, (Argv{c.program, "-V"})) << c.what;
    EXPECT_EQ(recs[0].env.at("MYSQL_PWD"), std::nullopt) << c.what;
    EXPECT_EQ(recs[0].optionFile, "<none>") << c.what;
  }
}

// Without a client at all the probe cannot start.
TEST_F(DbTls, ProbeCannotStart) {
  KVRTEST_REQUIRE_SPAWN_ERRORS();
  FakeHost host;
  host.hideUsrBin("mariadb");
  host.hideUsrBin("mysql");
  host.write(kPanelIni, "[database]\ntls.enable = true\n");
  RunResult r = host.run({"db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.find("fork/exec")),
            "fork/exec /usr/bin/mysql: no such file or directory\n");
}

}  // namespace
}  // namespace kvrtest
