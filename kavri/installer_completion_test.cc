#include "kavri/installer_completion.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kavri {
namespace {

TEST(CompareVersion, Table) {
  struct Case {
    const char* lhs;
    const char* rhs;
    int sign;             // -1, 0, 1
    const char* warning;  // quoted text named by the warning, or nullptr
  } cases[] = {
      {"3.8.0", "3.8.0", 0, nullptr},
      {"3.8.0", "3.8.1", -1, nullptr},
      {"3.34.0", "3.34", 1, nullptr},  // more parts is greater
      {"3.34.0", "3.56", -1, nullptr},
      {"3.8", "3.8.0", -1, nullptr},
      {"3.8.0", "3.8.0.1", -1, nullptr},
      {"3.10.0", "3.9.9", 1, nullptr},  // numeric, not textual
      {"10", "9", 1, nullptr},
      {"+3.1", "3.1", 0, nullptr},
      {"-1.0", "0.0", -1, nullptr},
      {"3.8.0", "3.x.1", 0, "\"3.x.1\""},  // the right side is named
      {"3.y.0", "3.8.1", 0, "\"3.y.0\""},
      {"3.8.0", "3.9.x", -1, nullptr},  // decided before the bad part is reached
      {"3.8.0", "3..0", 0, "\"3..0\""},
      {"", "3", 0, "\"\""},
      {"3. 8", "3.8", 0, "\"3. 8\""},
      {"3.+-8", "3.8", 0, "\"3.+-8\""},
      {"99999999999999999999", "1", 0, "\"99999999999999999999\""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    int got = compareVersion(c.lhs, c.rhs);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.lhs << " vs " << c.rhs;
    if (c.warning == nullptr) {
      EXPECT_EQ(err, "") << c.lhs << " vs " << c.rhs;
    } else {
      EXPECT_NE(err.find(std::string(" Unable to parse version ") + c.warning + ". Continue.\n"),
                std::string::npos)
          << err;
    }
  }
}

TEST(DecodeAiCompletion, Accepts) {
  struct Case {
    const char* json;
    std::map<std::string, bool> want;
  } cases[] = {
      {R"({})", {}},
      {R"( {"--source": {"flag": false}, "--debug": {"flag": true}} )",
       {{"--source", false}, {"--debug", true}}},
      {R"({"--a": {"FLAG": true}})", {{"--a", true}}},                  // any letter case
      {R"({"--a": {"Flag": true, "flag": false}})", {{"--a", false}}},  // exact spelling wins
      {R"({"--a": {"flag": false, "fLaG": true}})", {{"--a", false}}},
      {R"({"--a": {}})", {{"--a", false}}},
      {R"({"--a": {"flag": true, "min": "3.1", "x": [1, {"y": null}]}})", {{"--a", true}}},
      {"{\"--a\": {\"flag\": true}}\n", {{"--a", true}}},
  };
  for (const Case& c : cases) {
    Result<OptionTable> got = decodeAiCompletion(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message();
    std::map<std::string, bool> flags;
    for (const auto& [name, opt] : *got) {
      flags[name] = opt.Flag;
      EXPECT_EQ(opt.Min, "");
      EXPECT_EQ(opt.Max, "");
    }
    EXPECT_EQ(flags, c.want) << c.json;
  }
}

TEST(DecodeAiCompletion, Rejects) {
  for (const char* json : {
           "",
           "   ",
           "[]",
           "\"--a\"",
           "null",
           R"({"--a": {"flag": true}} x)",
           R"({"--a": {"flag": true}}{})",
           R"({"--a": {"flag": "yes"}})",
           R"({"--a": {"flag": 1}})",
           R"({"--a": {"FLAG": null}})",
           R"({"--a": true})",
           R"({"--a": [{"flag": true}]})",
           R"({"--a": {"flag": true})",
           "{\"--a\xff\": {}}",
       }) {
    Result<OptionTable> got = decodeAiCompletion(json);
    EXPECT_FALSE(got.has_value()) << json;
    if (!got) {
      EXPECT_NE(got.error().message(), "") << json;
      EXPECT_EQ(got.error().message().find("[json.exception"), std::string::npos);
    }
  }
}

TEST(AiCommands, ExactWords) {
  std::span<const std::string_view> commands = getAiCommands();
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.end()),
            (std::vector<std::string>{"list", "list-all", "install", "update", "add", "remove",
                                      "upgrade", "stop", "version", "help"}));
  EXPECT_TRUE(isAiCommand("list-all"));
  for (const char* w : {"", "List", "install-all-updates", "lis", "help "}) {
    EXPECT_FALSE(isAiCommand(w)) << w;
  }
}

TEST(AiVerboseFlag, FromEnvironment) {
  unsetenv("KAVRI_INSTALLER_VERBOSITY");
  EXPECT_EQ(getAiVerboseFlag(), "-v");
  setenv("KAVRI_INSTALLER_VERBOSITY", "", 1);
  EXPECT_EQ(getAiVerboseFlag(), "-v");
  setenv("KAVRI_INSTALLER_VERBOSITY", "vv", 1);
  EXPECT_EQ(getAiVerboseFlag(), "-vvv");
  unsetenv("KAVRI_INSTALLER_VERBOSITY");
}

// A value-taking option before the word being completed means that word is its value,
// and no installer is asked at all.
TEST(AiCompletion, ValueOfOptionOffersNothing) {
  setenv("KAVRI_INSTALLER", "/nonexistent/installer", 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(getAiCompletion({"--select-product-id", ""}, optionTable()).empty());
  EXPECT_TRUE(getAiCompletion({"--x", "--source", "pre"}, optionTable()).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetenv("KAVRI_INSTALLER");
}

}  // namespace
}  // namespace kavri
