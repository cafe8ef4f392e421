#include "heredoc/heredoc.h"

#include <gtest/gtest.h>

namespace kavri::heredoc {
namespace {

TEST(D, Table) {
  std::string wide(1030, ' ');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\n\t\t\tA\n\t\t\t  B\n\t\t", "A\n  B\n"},
      {"A\n\tB\n  \n", "A\n\tB\n\n"},
      {"  A\n    B", "A\n  B"},
      {"\n\tA\n    B", "A\n   B"},  // a tab and a blank weigh the same
      {"\n\tA\n \t \n\tB\n", "A\n\nB\n"},
      {"\n\n\tA\n", "\nA\n"},  // only the first empty line is dropped
      {"", ""},
      {" \t \n  ", ""},
      {"   lead", "lead"},
      {wide + "A\n" + wide + "B", std::string(6, ' ') + "A\n" + std::string(6, ' ') + "B"},
      {"\n\xc2\xa0\xc2\xa0X\n\xc2\xa0Y\n", "\xc2\xa0X\nY\n"},  // U+00A0 in whole characters
      {"\n\xe3\x80\x80X\n\xe3\x80\x80\xe3\x80\x80Y\n", "X\n\xe3\x80\x80Y\n"},  // U+3000
      {"\n\t\xc3\xa9t\xc3\xa9\n", "\xc3\xa9t\xc3\xa9\n"},  // non-space UTF-8 kept
      {"\n\t\xff\xfeX\n", "\xff\xfeX\n"},                  // invalid bytes are not space
  };
  for (const auto& c : cases) EXPECT_EQ(D(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(DF, SubstitutesAfterDeindenting) {
  EXPECT_EQ(DF("\n\t\tAspects: %v.\n\t\t", {"a,\n\tb"}), "Aspects: a,\n\tb.\n");
}

}  // namespace
}  // namespace kavri::heredoc
