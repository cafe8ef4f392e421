/*
 * Holds the matchers of scan.h to their regular expressions, first on fixed lines and then on
 * random short texts. Both tests send each text through every row of matchers(), with RE2's answer
 * as the expected value. The last test does without RE2 and checks written-out results on inputs
 * of a megabyte.
 */
#include "scan/scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scan/scan_reference.h"

namespace kavri::scan {
namespace {

using namespace reference;

// Finding nothing on both sides counts as equal, while nothing against an empty group does not.
void expectSame(const Matcher& m, std::string_view text) {
  EXPECT_EQ(m.ours(text), re2Groups(m.re, text)) << m.name << " on \"" << text << "\"";
}

// A new case needs only its text. On "a=b=", for example, both sides must give "a" and "b=", since
// the last "=" would leave no value.
TEST(Scan, KnownLines) {
  struct Case {
    std::string_view text;
  } cases[] = {
      {"mysql  Ver 15.1 Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)"},
      {"mysql  Ver 8.0.36 for Linux on x86_64 (MySQL Community Server - GPL)"},
      {"Ver\t\n8.0"},
      {"VerDistrib 1"},
      {"Ver x Ver 2.3"},
      {"Distrib  .."},
      {"DISTRIB_ID=Ubuntu"},
      {"DISTRIB_DESCRIPTION=\"Ubuntu 22.04.3 LTS\""},
      {"a=b=c"},
      {"a=b="},
      {"=ab"},
      {"ab="},
      {"a="},
      {"="},
      {"a=\nb"},
      {"CentOS Linux release 7.9.2009 (Core)"},
      {"Red Hat Enterprise Linux release 9.3 (Plow)"},
      {"no numbers here"},
      {"..3"},
      {"12.04"},
      {"1.x 22.33.4"},
      {"1. 2"},
      {"18.0.50 Debian 12 240123.10"},
      {"18.0.50 Debian 12 240123.10\n"},
      {"18.0.50\n"},
      {"18.0.50"},
      {"7"},
      {"12\n34"},
      {"12\nab 34 \t\r\f\n"},
      {"1 2\n3 4"},
      {"x 1.2 y\nz 3"},
      {
          "",
      },
      {" \n "},
      {"\xff"
       "1.2\xfe"
       "3"},
  };
  for (const Matcher& m : matchers()) {
    for (const Case& c : cases) expectSame(m, c.text);
  }
}

TEST(Scan, SameAsTheRegularExpressions) {
  // Short texts over the bytes the patterns care about, so that every branch of each
  // pattern is met many times.
  static constexpr char kAlphabet[] = "0123.. \t\n\f\r\v=xVerDistib\xff\x80";
  // The explicit length leaves out the literal's closing NUL. \v is in the alphabet because "\s"
  // here does not include it.
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), length(0, 14);
  for (int n = 0; n < 40000; ++n) {
    std::string text;
    for (size_t k = length(rng); k > 0; --k) text += alphabet[pick(rng)];
    // Random bytes would seldom spell a whole word followed by a blank, so some texts get one.
    if (n % 3 == 0) text = "Ver " + text;
    if (n % 5 == 0) text += " Distrib 1.2";
    for (const Matcher& m : matchers()) expectSame(m, text);
    // EXPECT_EQ does not end the test; stopping after the first differing text keeps the output
    // short.
    if (HasFailure()) return;
  }
}

TEST(Scan, LongInputIsLinear) {
  // A long run of digits before a line feed would make a backtracking search quadratic.
  std::string text(1 << 20, '1');
  // The run of ones ends before the line feed, which the middle group cannot cross, so the match
  // has to start at "2".
  text += "\n2 3";
  auto line = ParseVersionLine(text);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->number, "2");
  EXPECT_EQ(line->target, " ");
  EXPECT_EQ(line->stamp, "3");
  std::string equals(1 << 20, '=');
  EXPECT_TRUE(KeyAndValue(equals).has_value());
  std::string dots(1 << 20, '.');
  // The only digit is followed by a dot and then the end of the text, so there is no minor number.
  EXPECT_FALSE(FirstMajorMinor(dots + "1.").has_value());
}

}  // namespace
}  // namespace kavri::scan
