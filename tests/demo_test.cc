// The demo host must keep working: its tour runs every part of it (database, PHP
// utilities, daily script, update source, completion) through kavri.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/demo_fixture.h"
#include "support/fakehost.h"

namespace kvrtest {
namespace {

using Demo = BlackBox;

TEST_F(Demo, TourRunsOnTheDemoHost) {
  FakeHost host;
  DemoHost demo(host);
  if (!demo.missing().empty() && MariaDbMaySkip()) GTEST_SKIP() << demo.missing().front();
  ASSERT_TRUE(demo.missing().empty()) << demo.missing().front();
  struct Expect {
    std::vector<std::string> args;
    std::string inOutput;
  } expects[] = {
      {{"version"}, "Product version: Kavri Tessaran 18.0.50\n"},
      {{"bin", "domain", "--list"}, "shop.example.org\n"},
      {{"db", "tables"}, "clients\ndomains\nmisc\n"},
      {{"login", "alice"}, "token=demo-alice"},
      {{"daily"}, "Running daily task rotate-logs ... done\n"},
      {{"listupgrade"}, "Upgrade to following versions is supported: 18.0.55, 18.0.60\n"},
      {{"checkupgrade"}, "Pre-upgrade check for 18.0.60:\n"},
      {{"help", "-c", "daily", ""}, "cleanup-sessions rotate-logs update-statistics"},
  };
  for (const auto& e : expects) {
    RunResult r = host.run(e.args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(e.args) << r.err;
    EXPECT_NE(r.out.find(e.inOutput), std::string::npos) << testing::PrintToString(e.args) << r.out;
  }
  // Nothing of the checker stays behind.
  EXPECT_TRUE(std::filesystem::is_empty(host.path("/usr/local/kvr/tmp")));
}

// The demo behaves as a panel host would: the stand-in utilities refuse what the real ones
// refuse, the panel account reads its own credentials, and the manual page is there.
TEST_F(Demo, BehavesLikeAPanelHost) {
  FakeHost host;
  DemoHost demo(host);
  if (!demo.missing().empty() && MariaDbMaySkip()) GTEST_SKIP() << demo.missing().front();
  ASSERT_TRUE(demo.missing().empty()) << demo.missing().front();
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string inOutput;  // standard output when ok, else standard error
  } cases[] = {
      {{"daily", "rotate-logs"}, true, "Running daily task rotate-logs ... done\n"},
      {{"daily", "nosuch-task"}, false, "Unknown daily task 'nosuch-task'"},
      {{"login", "bob", "-relative-url"}, true, "/login?token=demo-bob\n"},
      {{"login", "nosuchuser"}, false, "User 'nosuchuser' does not exist."},
      {{"repair", "mail"}, true, "Checking mail ... [OK]\n"},
      {{"repair", "nosuch"}, false, "Unknown aspect or option: nosuch"},
      {{"ext", "backup", "list"}, true, "extension backup: ran 'list'\n"},
      {{"ext"}, false, "Usage: extension --call EXTENSION"},
      {{"ext", "nosuch"}, false, "Extension 'nosuch' is not installed."},
  };
  for (const Case& c : cases) {
    RunResult r = host.run(c.args);
    EXPECT_EQ(r.status == 0, c.ok) << testing::PrintToString(c.args) << r.err;
    const std::string& where = c.ok ? r.out : r.err;
    EXPECT_NE(where.find(c.inOutput), std::string::npos) << testing::PrintToString(c.args) << where;
  }

  RunResult r = host.run({"db", "tables"}, kKvradmUid);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "clients\ndomains\nmisc\n");
  struct stat st {};
  ASSERT_EQ(stat(host.path("/etc/kvr/.kvr.shadow").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kKvradmUid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  r = host.exec({"/usr/bin/man", "-w", "kavri"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("/man8/kavri.8\n")) << r.out;
}

}  // namespace
}  // namespace kvrtest
