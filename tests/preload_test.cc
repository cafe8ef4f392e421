// KAVRI_PRELOADED belongs to the restart kavri makes of itself (lib/portable/lazy.h): given by
// a caller, it must not choose what the programs kavri starts load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/fakehost.h"

namespace kvrtest {
namespace {

using Preload = BlackBox;

TEST_F(Preload, CallersMarkLoadsNothingIntoAProgram) {
  const std::string library = FakeHost::toolsDir() + "/kvrtest-preload.so";
  for (const std::string& marker : {"+" + library, "+libm.so.6 " + library}) {
    FakeHost host;
    host.recorder("/usr/local/kvr/bin/tool").recordEnv({"KAVRI_PRELOADED", "LD_PRELOAD"});
    const std::string mark = host.scratch() + "/loaded";
    host.setEnv("KVRTEST_PRELOAD_MARK", mark);
    host.setEnv("KAVRI_PRELOADED", marker);
    RunResult r = host.run({"bin", "tool"});
    EXPECT_EQ(r.status, 0) << marker << r.err;
    ASSERT_EQ(host.records().size(), 1u) << marker;
    const Record tool = host.records()[0];
    EXPECT_EQ(tool.env.at("KAVRI_PRELOADED"), std::nullopt) << marker;
    EXPECT_EQ(tool.env.at("LD_PRELOAD"), std::nullopt) << marker;
    EXPECT_NE(access(mark.c_str(), F_OK), 0) << marker << ": the library was loaded";
  }
}

}  // namespace
}  // namespace kvrtest
