/*
 * Checks parsing, printing and ordering of versions with GoogleTest, mostly from tables of literal
 * input and expected result. The ordering rows are written as text and go through FromString
 * first, so a parsing fault can fail them as well. The loops use EXPECT, which lets the remaining
 * rows run after a mismatch, and the message names the row.
 */
#include "version/version.h"

#include <gtest/gtest.h>

#include <string>

namespace kavri::version {
namespace {

struct ParseCase {
  std::string text;
  int64_t major, minor, patch;
};

TEST(VersionFromString, Table) {
  // A bad part becomes 0 as a whole, with no prefix kept: in "8.0.36-28" the third part is
  // "36-28", whose "-" after digits gives 0, not 36. The range is tested after the sign is
  // applied, so -2147483648 passes while 2147483648 gives 0.
  const ParseCase cases[] = {
      {"18.0.62", 18, 0, 62},
      {"18.0", 18, 0, 0},
      {"18", 18, 0, 0},
      {"18.0.62.3", 18, 0, 62},
      {"", 0, 0, 0},
      {".", 0, 0, 0},
      {"1..3", 1, 0, 3},
      {"18.x.5", 18, 0, 5},
      {" 18.1.2", 0, 1, 2},
      {"18 .1.2", 0, 1, 2},
      {"v18.1.2", 0, 1, 2},
      {"8.0.36-28", 8, 0, 0},
      {"8.0.36-log", 8, 0, 0},
      {"007.08.09", 7, 8, 9},
      {"+5.-6.+0", 5, -6, 0},
      {"-1.2.3", -1, 2, 3},
      {"-.+.1", 0, 0, 1},
      {"2147483647.-2147483648.0", 2147483647, -2147483648LL, 0},
      {"2147483648.1.1", 0, 1, 1},
      {"9999999999.1.1", 0, 1, 1},
      {"-2147483649.1.1", 0, 1, 1},
      {"1.99999999999999999999999999999.3", 1, 0, 3},
      {"0000000000000000000000000012.1", 12, 1, 0},
      {"1.2.3\n", 1, 2, 0},
      {"1.2.3x.4.5", 1, 2, 0},
      {"١.2.3", 0, 2, 3},  // non-ASCII digits are not digits
  };
  for (const auto& c : cases) {
    Version v = FromString(c.text);
    EXPECT_EQ(v.Major, c.major) << "text " << c.text;
    EXPECT_EQ(v.Minor, c.minor) << "text " << c.text;
    EXPECT_EQ(v.Patch, c.patch) << "text " << c.text;
  }
}

TEST(VersionString, AlwaysThreePartsWithoutLeadingZeros) {
  EXPECT_EQ(String(FromString("")), "0.0.0");
  EXPECT_EQ(String(FromString("007.08.09")), "7.8.9");
  EXPECT_EQ(String(FromString("18")), "18.0.0");
  EXPECT_EQ(String(FromString("-1.2.3")), "-1.2.3");
  // Built without the parser, so this line tests printing alone.
  EXPECT_EQ(String(Version{-5, 0, 123}), "-5.0.123");
}

struct OrderCase {
  std::string a, b;
  bool more, equalsOrMore, equals;
};

TEST(VersionOrder, Table) {
  // The first differing part decides: 7.99.99 is below 8.0.0 whatever follows the 7, and 0.0.0 is
  // above -1.9.9 because Major is compared signed.
  const OrderCase cases[] = {
      {"8.0.1", "8.0.0", true, true, false},     {"8.0.0", "8.0.0", false, true, true},
      {"7.99.99", "8.0.0", false, false, false}, {"8.0.0", "7.99.99", true, true, false},
      {"18.0.0", "18.0", false, true, true},     {"8.1.0", "8.0.99", true, true, false},
      {"-1.0.0", "0.0.0", false, false, false},  {"0.0.0", "-1.9.9", true, true, false},
      {"8.0.36-28", "8.0.0", false, true, true},  // the suffixed patch counts as 0
      {"10.0.0", "9.0.0", true, true, false},     // numeric, not textual
  };
  for (const auto& c : cases) {
    Version a = FromString(c.a), b = FromString(c.b);
    EXPECT_EQ(IsMore(a, b), c.more) << c.a << " vs " << c.b;
    EXPECT_EQ(EqualsOrMore(a, b), c.equalsOrMore) << c.a << " vs " << c.b;
    EXPECT_EQ(Equals(a, b), c.equals) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace kavri::version
