#include "kavri/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/emulated_test.h"

namespace kavri {
namespace {

TEST(ExitStep, Statuses) {
  EXPECT_EQ(exitStep(std::nullopt), 0);
  EXPECT_EQ(exitStep(Error("plain")), 1);
  EXPECT_EQ(exitStep(Error("exit status 3", ChildEnd{false, 3})), 3);
  EXPECT_EQ(exitStep(Error("signal: killed", ChildEnd{true, 9})), 255);
  // An error that merely mentions a child's end is an ordinary error.
  EXPECT_EQ(exitStep(Error("wrapped: exit status 3")), 1);
}

Status throwing(const Args&) { throw std::out_of_range("vector::_M_range_check"); }
Status outOfRange(const Args& args) {
  std::vector<int> none;
  return Error(std::to_string(none.at(args.size())));
}

TEST(ExitStepDeathTest, InternalFaultsEndWithStatusTwo) {
  // Under qemu-user the test program cannot start itself again (no binfmt handler runs it),
  // so there each case only forks.
  testing::GTEST_FLAG(death_test_style) = kUnderEmulator ? "fast" : "threadsafe";
  const Command table[] = {{"help", "", "", "", Access::Anyone, throwing, nullptr},
                           {"version", "", "", "", Access::Anyone, outOfRange, nullptr}};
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

// The compiler's check of the command table catches what an added entry could get wrong.
Status none(const Args&) { return std::nullopt; }
constexpr Command kGood[] = {{"a", "A", "", "", Access::Root, none, nullptr},
                             {"b", "B", "X", "Line.\n", Access::Panel, none, nullptr}};
constexpr Command kTwice[] = {{"a", "A", "", "", Access::Root, none, nullptr},
                              {"a", "B", "", "", Access::Root, none, nullptr}};
constexpr Command kNoSummary[] = {{"a", "", "", "", Access::Root, none, nullptr}};
constexpr Command kNoLineFeed[] = {{"a", "A", "", "Line.", Access::Root, none, nullptr}};
static_assert(wellFormed(kGood));
static_assert(!wellFormed(kTwice));
static_assert(!wellFormed(kNoSummary));
static_assert(!wellFormed(kNoLineFeed));

}  // namespace
}  // namespace kavri
