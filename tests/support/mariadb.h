#pragma once
// A real MariaDB server for tests: mariadbd on a temporary data directory, TCP on
// 127.0.0.1 with a free port, TLS with certificates issued by a test CA made with the
// openssl tool, and a small panel database "kvr" (tables clients, domains, misc) beside a
// second database "kvr_extra", reachable as user "admin" with a password.
//
// One server per test binary: the first test that asks for it starts it, and a gtest
// Environment stops it when the binary ends.
#include <string>

#include "support/fakehost.h"

namespace kvrtest {

class MariaDbServer {
 public:
  MariaDbServer() = default;
  ~MariaDbServer();
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  // Empty on success, else why the server could not be had.
  std::string start();
  void stop();
  bool running() const { return pid_ > 0; }

  // Points a fake host's panel at this server: its password file and its DSN file with
  // host, port and user; `server` and `serverPort` stand for host and port when given.
  void connectPanel(FakeHost& host, const std::string& server = "", int serverPort = 0) const;

  // Runs SQL as the server's root account over its socket; returns what the client printed
  // (tab-separated, no column names) or "ERROR: ..." on failure.
  std::string rootQuery(const std::string& sql) const;

  std::string dir;  // everything of the server: data, certificates, logs (readable by all)
  std::string host = "127.0.0.1";
  int port = 0;
  std::string socket;
  std::string user = "admin";
  // Full of what an option file or the INI reader would take for syntax: quotes, a
  // backslash before a letter the client's option files read as an escape ("\\s" is a
  // blank there), "#" and ";", "=", a line feed and what would be a group and an option on
  // the next line. It must reach the server unchanged.
  std::string password = "p\"a\\ss #;'x =y\n[client] host=nowhere";
  std::string database = "kvr";
  std::string caFile;       // the CA that issued the server's certificate
  std::string otherCaFile;  // a CA that did not
  // A name of this server that is not its address 127.0.0.1 (the fake host's /etc/hosts must
  // map it there, see nameHost): MariaDB 11.4 and later trust a server at 127.0.0.1 on the
  // strength of the password alone, and check the certificate of one reached by any other
  // name or address. The certificate names it.
  std::string name = "kvr-db.test";
  void nameHost(FakeHost& host) const;

  // A man in the middle between a client and this server (tests/support/tls_relay.py): on
  // 127.0.0.1 at the port returned, it shows the client a certificate of its own, for `name`
  // and 127.0.0.1 and issued by the test CA, so that only a check against a CA tells it from
  // the server. Started on first use; 0 when it cannot be had, with the reason in *why.
  int relayPort(std::string* why);

  std::string clientVersion;  // of /usr/bin/mariadb, e.g. "10.11.6" or "11.8.3"
  // MariaDB 11.4 and later check the server's certificate unless told not to.
  bool clientVerifiesByDefault() const;
  // Whether the installed client, told to verify the server's certificate with no CA given,
  // takes this server's at 127.0.0.1: earlier clients refuse it (the system store lacks the
  // test CA); MariaDB 11.4 and later accept a certificate of a server on 127.0.0.1 when the
  // login has a password.
  bool certAcceptedWithoutCa = false;

 private:
  int pid_ = -1;
  pid_t relayPid_ = -1;
  int relayKeepAlive_ = -1;  // the relay's standard input: it ends when this is closed
  int relayPort_ = 0;
  std::string makeCertificates();
  std::string launch();
  std::string probeClient();
};

// The server of this test binary, started on first use; nullptr when it cannot be had,
// with the reason in *why.
MariaDbServer* SharedMariaDb(std::string* why);

// In a test: the shared server, or the test is skipped (outside CI, when MariaDB is not
// installed) or fails (in CI, or when an installed server does not start).
#define KVRTEST_REQUIRE_MARIADB(var)                         \
  ::kvrtest::MariaDbServer* var = nullptr;                   \
  do {                                                       \
    std::string why_;                                        \
    var = ::kvrtest::SharedMariaDb(&why_);                   \
    if (var == nullptr) {                                    \
      if (::kvrtest::MariaDbMaySkip()) GTEST_SKIP() << why_; \
      FAIL() << why_;                                        \
    }                                                        \
  } while (0)

// True when a missing server is a reason to skip: not installed, and not in CI.
bool MariaDbMaySkip();

}  // namespace kvrtest
