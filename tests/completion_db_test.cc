// Completion of "db" arguments: table and database names come from the real MariaDB
// server through the real client, straight to standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/argv.h"
#include "support/fakehost.h"
#include "support/mariadb.h"

namespace kvrtest {
namespace {

using Words = Argv;

class DbCompletion : public BlackBox {
 protected:
  void SetUp() override {
    BlackBox::SetUp();
    if (IsSkipped()) return;
    KVRTEST_REQUIRE_MARIADB(server);
    db_ = server;
    db_->connectPanel(host_);
  }
  MariaDbServer* db_ = nullptr;
  FakeHost host_;
};

TEST_F(DbCompletion, Candidates) {
  struct Case {
    Words words;
    std::string out;
  } cases[] = {
      {{"db", ""}, "tables show desc dump"},
      {{"db", "sh"}, "tables show desc dump"},
      {{"db", "show", ""}, "clients\ndomains\nmisc\n"},
      {{"db", "desc", "do"}, "clients\ndomains\nmisc\n"},
      {{"db", "show", "clients", ""}, ""},
      {{"db", "tables", ""}, ""},
      {{"db", "Show", ""}, ""},
      {{"db", "dump", ""}, "information_schema\nkvr\nkvr_extra\n"},
      {{"db", "dump", "kvr", "kvr_"}, "information_schema\nkvr\nkvr_extra\n"},
      {{"db", "select", "1", ""}, ""},
  };
  for (const Case& c : cases) {
    Words args = {"help", "-c"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunResult r = host_.run(args);
    EXPECT_EQ(r.status, 0) << Bracketed(c.words);
    EXPECT_EQ(r.out, c.out) << Bracketed(c.words);
    EXPECT_EQ(r.err, "") << Bracketed(c.words);
  }
}

// An ordinary account can read neither the panel's password nor its DSN file: the settings
// loader warns, the client finds no server, and completion still ends well.
TEST_F(DbCompletion, OrdinaryAccount) {
  RunResult r = host_.run({"help", "-c", "db", ""}, kAliceUid);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tables show desc dump");
  EXPECT_NE(r.err.find("Unable to get password: open /etc/kvr/.kvr.shadow: permission denied"),
            std::string::npos)
      << r.err;

  r = host_.run({"help", "-c", "db", "show", ""}, kAliceUid);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // MariaDB 10.5 says "local MySQL server", later clients "local server".
  EXPECT_NE(r.err.find("ERROR 2002 (HY000): Can't connect to local "), std::string::npos) << r.err;
}

// A server that cannot be reached makes no difference to the exit status either.
TEST_F(DbCompletion, ServerDown) {
  host_.write("/etc/kvr/private/dsn.ini", "[kavri]\nhost = 127.0.0.1\nport = 1\n", 0600);
  RunResult r = host_.run({"help", "-c", "db", "dump", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Can't connect"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kvrtest
