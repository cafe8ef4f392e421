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
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kavri
