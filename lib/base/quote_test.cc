#include "base/quote.h"

#include <gtest/gtest.h>

namespace kavri {
namespace {

TEST(Quote, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"DB", "\"DB\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("x\0y", 3), "\"x\\x00y\""},
      {"\x1b[31m", "\"\\x1b[31m\""},
      {"\x7f", "\"\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},       // printable UTF-8 kept
      {"\xff\xfe", "\"\\xff\\xfe\""},           // invalid bytes
      {"\xc3", "\"\\xc3\""},                    // truncated sequence
      {"\xc0\xaf", "\"\\xc0\\xaf\""},           // overlong form
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // surrogate
      {"\xc2\x85", "\"\\u0085\""},              // C1 control
      {"a\xe2\x80\xae"
       "b",
       "\"a\\u202eb\""},                             // bidi override
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji kept
      // Kept: a letter with a combining mark, CJK, punctuation and symbols beyond ASCII.
      {"e\xcc\x81\xe4\xb8\xad\xc2\xbf\xe2\x82\xac",
       "\"e\xcc\x81\xe4\xb8\xad\xc2\xbf\xe2\x82\xac\""},
      // Escaped: blanks other than the ASCII one, separators, format characters, private
      // use, unassigned code points.
      {"a\xc2\xa0"
       "b",
       "\"a\\u00a0b\""},  // no-break space
      {"\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80",
       "\"\\u1680\\u2000\\u200a\\u202f\\u205f\\u3000\""},
      {"\xe2\x80\xa8\xc2\xad\xd8\x9c", "\"\\u2028\\u00ad\\u061c\""},
      {"\xcd\xb8\xf0\xaf\xa8\xa0", "\"\\u0378\\U0002fa20\""},              // unassigned
      {"\xf3\xa0\x80\x81\xf3\xa0\x81\x81", "\"\\U000e0001\\U000e0041\""},  // tags
      {"\xee\x80\x80\xf4\x8f\xbf\xbd", "\"\\ue000\\U0010fffd\""},          // private use
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kavri
