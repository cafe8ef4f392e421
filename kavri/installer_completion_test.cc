/*
 * Checks version comparison, the decoder of the installer's JSON answer, the command list and the
 * completion rules, mostly by running tables of inputs through one loop each. A row pairs an input
 * with the expected value or error text, and the version and completion tests also capture
 * standard error, since a warning is part of the behaviour. The verbosity and completion tests
 * steer the code through process-wide environment variables, which they set and then unset, so
 * they cannot share a process with threads that read those variables.
 */
#include "kavri/installer_completion.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kavri {
namespace {

TEST(CompareVersion, Table) {
  struct Case {
    const char* lhs;
    const char* rhs;
    // The sign alone is compared, because compareVersion promises no magnitude.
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
    // Captured per row, so that a warning is charged to the comparison that caused it. Each
    // capture must be fetched before the next begins, as gtest allows one at a time per stream.
    testing::internal::CaptureStderr();
    int got = compareVersion(c.lhs, c.rhs);
    std::string err = testing::internal::GetCapturedStderr();
    // Reduces whatever magnitude came back to -1, 0 or 1: for -22 this is 0 - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.lhs << " vs " << c.rhs;
    // An unparsable part gives 0, the same as equal versions, so the captured text is what tells
    // the two cases apart.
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
    // Stops the test before *got is read from a failed result. The streamed got.error() is
    // evaluated just when the assertion fails, so it is not touched on success.
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message();
    std::map<std::string, bool> flags;
    for (const auto& [name, opt] : *got) {
      flags[name] = opt.Flag;
      // The bounds stay empty even for the row whose JSON has "min": "3.1": members other than the
      // flag must not turn into version limits.
      EXPECT_EQ(opt.Min, "");
      EXPECT_EQ(opt.Max, "");
    }
    // Comparing whole maps also catches a name that is missing or was added, not just a wrong
    // flag.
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
    // The expectation above lets the loop go on after a failure, so error() needs this guard
    // against a result that holds a value.
    if (!got) {
      EXPECT_NE(got.error().message(), "") << json;
      // The JSON library's exception prefix must be stripped before the message reaches the user.
      EXPECT_EQ(got.error().message().find("[json.exception"), std::string::npos);
    }
  }
}

// The same texts a whole-document reader gives: a syntax error anywhere comes first, then
// the first member that is not what it should be.
TEST(DecodeAiCompletion, Messages) {
  // Columns count from 1. In the last row the 5 at column 9 is already a wrong value for "--a",
  // yet the stray x at column 12 is what gets reported.
  struct Case {
    std::string json, err;
  } cases[] = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal"},
      {"[]", "expected a JSON object, got array"},
      {"5", "expected a JSON object, got number"},
      {R"({"--a": {"flag": true}}{})",
       "parse error at line 1, column 24: syntax error while parsing value - unexpected '{'; "
       "expected end of input"},
      {R"({"--a": {"FLAG": null}})", R"(option "--a": "FLAG" must be a boolean, got null)"},
      {R"({"--a": {"x": [[[]]], "flag": 2.5}})",
       R"(option "--a": "flag" must be a boolean, got number)"},
      {R"({"--a": {"flag": []}})", R"(option "--a": "flag" must be a boolean, got array)"},
      {R"({"--a": [{"flag": true}]})", R"(option "--a": expected an object, got array)"},
      {R"({"--a": {"flag": 1}, "--b": 7})",
       R"(option "--a": "flag" must be a boolean, got number)"},
      {R"({"--a": 5, x)",
       "parse error at line 1, column 12: syntax error while parsing object key - invalid "
       "literal; last read: '5, x'; expected string literal"},
  };
  for (const Case& c : cases) {
    Result<OptionTable> got = decodeAiCompletion(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message(), c.err) << c.json;
  }
}

// A hostile answer ends at a limit, in one pass: as deep as it likes, or as wide.
TEST(DecodeAiCompletion, Limits) {
  // Builds n options with distinct names, so none collapse in the map: options(2) gives
  // {"--o0":{},"--o1":{}}.
  auto options = [](size_t n) {
    std::string json = "{";
    for (size_t i = 0; i < n; ++i) json += (i ? ",\"--o" : "\"--o") + std::to_string(i) + "\":{}";
    return json + "}";
  };
  // depth must be at least 2, since the unsigned subtraction would wrap below that. nested(32)
  // writes 30 opening brackets, the deepest accepted text.
  auto nested = [](size_t depth) {
    // The document and the option are two levels; the rest is an ignored member's value.
    return R"({"--a": {"x": )" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
  };
  // The flag follows 100000 other members of a single option, ten times the option limit, to show
  // that the limit counts options and not their members.
  std::string wideMember = R"({"--a": {)";
  for (int i = 0; i < 100000; ++i) wideMember += "\"m" + std::to_string(i) + "\":" + "1,";
  wideMember += R"("flag": true}})";
  struct Case {
    std::string name, json, err;
    size_t options;  // when accepted
  } cases[] = {
      {"32 levels", nested(32), "", 1},
      {"33 levels", nested(33), "nested deeper than 32 levels", 0},
      {"16 MiB of [", std::string(16 << 20, '['), "nested deeper than 32 levels", 0},
      {"10000 options", options(10000), "", 10000},
      {"10001 options", options(10001), "more than 10000 options", 0},
      {"100000 options", options(100000), "more than 10000 options", 0},
      {"100000 members of one option", wideMember, "", 1},
  };
  // The row of 16 MiB of brackets is never closed, so its expected text also proves that the depth
  // limit is reported before the end of input is reached. Failures print the row's name because
  // the JSON can be megabytes long.
  for (const Case& c : cases) {
    Result<OptionTable> got = decodeAiCompletion(c.json);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->size(), c.options) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.err) << c.name;
    }
  }
}

// A name the shell could not take as one word is left out; the others stay.
TEST(DecodeAiCompletion, NamesThatAreNoWordAreLeftOut) {
  // In these raw literals the backslash sequences reach the decoder as JSON escapes, so the
  // control characters exist only in the decoded names and the filter has to look there.
  const std::string json = R"({"--ok": {}, "--tïtle": {}, "--esc\u001b]2;x\u0007": {},)"
                           R"( "--nul\u0000x": {}, "--new\nline": {}, "--tab\t": {},)"
                           R"( "--two words": {}, "--del\u007f": {}, "--csi\u009b": {},)"
                           R"( "": {}, "--nbsp\u00a0": {}})";
  Result<OptionTable> got = decodeAiCompletion(json);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  std::vector<std::string> names;
  for (const auto& [name, opt] : *got) names.push_back(name);
  // Sorted by bytes, as the map keeps them. U+00A0 stays although U+009B, a control character, is
  // dropped.
  EXPECT_EQ(names, (std::vector<std::string>{"--nbsp\u00a0", "--ok", "--tïtle"}));
}

TEST(AiCommands, ExactWords) {
  std::span<const std::string_view> commands = getAiCommands();
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.end()),
            (std::vector<std::string>{"list", "list-all", "install", "update", "add", "remove",
                                      "upgrade", "stop", "version", "help"}));
  EXPECT_TRUE(isAiCommand("list-all"));
  // Neither direction of prefix may match: "lis" is the start of "list", and "install-all-updates"
  // starts with "install".
  for (const char* w : {"", "List", "install-all-updates", "lis", "help "}) {
    EXPECT_FALSE(isAiCommand(w)) << w;
  }
}

TEST(AiVerboseFlag, FromEnvironment) {
  unsetenv("KAVRI_INSTALLER_VERBOSITY");
  EXPECT_EQ(getAiVerboseFlag(), "-v");
  // Set but empty must act like unset; below, "-v" followed by "vv" gives "-vvv".
  setenv("KAVRI_INSTALLER_VERBOSITY", "", 1);
  EXPECT_EQ(getAiVerboseFlag(), "-v");
  setenv("KAVRI_INSTALLER_VERBOSITY", "vv", 1);
  EXPECT_EQ(getAiVerboseFlag(), "-vvv");
  unsetenv("KAVRI_INSTALLER_VERBOSITY");
}

// A value-taking option before the word being completed means that word is its value,
// and no installer is asked at all.
TEST(AiCompletion, ValueOfOptionOffersNothing) {
  // A path that cannot be started makes any attempt to ask for the version end in a warning, which
  // the check for empty standard error would expose.
  setenv("KAVRI_INSTALLER", "/nonexistent/installer", 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(getAiCompletion({"--select-product-id", ""}, optionTable()).empty());
  EXPECT_TRUE(getAiCompletion({"--x", "--source", "pre"}, optionTable()).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetenv("KAVRI_INSTALLER");
}

}  // namespace
}  // namespace kavri
