// The demo host must keep working: its tour runs every part of it (database, PHP
// utilities, daily script, update source, completion) through kavri.
#include <gtest/gtest.h>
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

}  // namespace
}  // namespace kvrtest
