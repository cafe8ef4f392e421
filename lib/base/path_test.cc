/*
 * Checks path cleaning and joining with literal inputs; none of the paths has to exist.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace kavri {
namespace {

TEST(CleanPath, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"a/../..", ".."},
      {"../../x", "../../x"},
      {"a/b/../../..", ".."},
      {"./", "."},
      {"/usr/local/kvr/admin/conf/../x", "/usr/local/kvr/admin/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(JoinPath, Table) {
  EXPECT_EQ(JoinPath({"/usr/local/kvr", "admin", "sbin"}), "/usr/local/kvr/admin/sbin");
  EXPECT_EQ(JoinPath({"/usr/local/kvr", "bin", "sub/tool"}), "/usr/local/kvr/bin/sub/tool");
  // Joining does not confine the result to the first element: the three ".." remove "bin", "kvr"
  // and "local", which leaves "/usr".
  EXPECT_EQ(JoinPath({"/usr/local/kvr", "bin", "../../../etc/passwd"}), "/usr/etc/passwd");
  EXPECT_EQ(JoinPath({"/usr/local/kvr", "bin", ""}), "/usr/local/kvr/bin");
  // A leading slash in a later element does not restart the path; "/root//x" collapses to
  // "/root/x".
  EXPECT_EQ(JoinPath({"/root", "/x"}), "/root/x");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

}  // namespace
}  // namespace kavri
