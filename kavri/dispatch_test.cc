#include "kavri/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "kavri/catalogue.h"

namespace kavri {
namespace {

TEST(ExitStep, Statuses) {
  EXPECT_EQ(exitStep(std::nullopt), 0);
  EXPECT_EQ(exitStep(Error("plain")), 1);
  EXPECT_EQ(exitStep(Error("exit status 3", ChildEnd{false, 3, false})), 3);
  EXPECT_EQ(exitStep(Error("signal: killed", ChildEnd{true, 9, false})), 255);
  // An error that merely mentions a child's end is an ordinary error.
  EXPECT_EQ(exitStep(Error("wrapped: exit status 3")), 1);
}

Status throwing(const Args&) { throw std::out_of_range("vector::_M_range_check"); }
Status outOfRange(const Args& args) {
  std::vector<int> none;
  return Error(std::to_string(none.at(args.size())));
}

TEST(ExitStepDeathTest, InternalFaultsEndWithStatusTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::pair<std::string_view, Handler> table[] = {{"help", throwing},
                                                        {"version", outOfRange}};
  auto run = [&](const char* name) {
    installFaultHandlers();
    [&]() noexcept { do_(name, {}, table); }();
  };
  EXPECT_EXIT(run("help"), testing::ExitedWithCode(2),
              "^kavri: internal fault: uncaught exception: vector::_M_range_check\n$");
  EXPECT_EXIT(run("version"), testing::ExitedWithCode(2),
              "internal fault: uncaught exception: vector::_M_range_check");
  EXPECT_EXIT((installFaultHandlers(), raise(SIGSEGV)), testing::ExitedWithCode(2),
              "^kavri: internal fault: segmentation fault\n$");
}

// Three lists name the commands: the dispatch table, the catalogue, and the names
// completion offers without building the catalogue. They must never drift apart.
TEST(Tables, EveryCommandHasItsEntries) {
  std::vector<std::string> catalogued, dispatched, completed;
  for (const auto& [name, cmd] : commands()) catalogued.push_back(name);
  for (const auto& [name, handler] : commandsFuncs) dispatched.emplace_back(name);
  for (const auto& [name, summary] : commandSummaries) completed.emplace_back(name);
  std::sort(dispatched.begin(), dispatched.end());
  EXPECT_EQ(catalogued, dispatched);
  EXPECT_EQ(catalogued, completed);  // same order too
  for (const auto& [name, summary] : commandSummaries) {
    EXPECT_EQ(commands().at(std::string(name)).Short, summary);
  }
}

}  // namespace
}  // namespace kavri
