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
  // host, port and user.
  void connectPanel(FakeHost& host) const;

  // Runs SQL as the server's root account over its socket; returns what the client printed
  // (tab-separated, no column names) or "ERROR: ..." on failure.
  std::string rootQuery(const std::string& sql) const;

  std::string dir;  // everything of the server: data, certificates, logs (readable by all)
  std::string host = "127.0.0.1";
  int port = 0;
  std::string socket;
  std::string user = "admin";
  // Blanks, quotes, "#" and ";" inside: it must reach the client unchanged.
  std::string password = "Pw#1;'q\"x y";
  std::string database = "kvr";
  std::string caFile;       // the CA that issued the server's certificate
  std::string otherCaFile;  // a CA that did not

  // What the installed client itself writes to standard error on every connection made as
  // the panel makes it (password in MYSQL_PWD): MariaDB 11.4 and later warn there that they
  // drop their default certificate check; earlier clients write nothing.
  std::string clientNotice;
  // `err` without the client's notice: what is left is kavri's own, or another message.
  std::string withoutClientNotice(std::string err) const;
  // Whether the installed client, told to verify the server's certificate with no CA given,
  // takes this server's: earlier clients refuse it (the system store lacks the test CA);
  // MariaDB 11.4 and later accept a certificate they can check through the account's
  // password, or one of a server on the loopback address.
  bool certAcceptedWithoutCa = false;

 private:
  int pid_ = -1;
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
