/*
 * Checks the parsing of version text, the date conversion and the report layout on values built in
 * memory, without reading the product's files. parseVersionFile itself calls dateToHuman, so a
 * wrong date in the first table can come from either, while DateToHuman tests the conversion
 * alone. The report test fills a Version by hand, and the last test expects newOpsys to hold its
 * default function.
 */
#include "kavri/version.h"

#include <gtest/gtest.h>

#include <string>

namespace kavri {
namespace {

struct ParseCase {
  std::string content;
  std::string version, buildTarget, buildDate;
};

TEST(ParseVersionFile, Table) {
  // In the row "18" the first number gives up its last digit so that the closing number has one,
  // leaving 1 as the version and 8 as a stamp too short to convert.
  const ParseCase cases[] = {
      {"18.0.59 Ubuntu 22.04 240123.10", "18.0.59", "Ubuntu 22.04", "2024/01/23 10:00"},
      {"18.0.59 Ubuntu 22.04 1800240123.10", "18.0.59", "Ubuntu 22.04", "2024/01/23 10:00"},
      {"18.0.59  CentOS 7  231130.08", "18.0.59", "CentOS 7", "2023/11/30 08:00"},
      {"18.0.59 Debian 12 240123.10 \n\n \t", "18.0.59", "Debian 12", "2024/01/23 10:00"},
      {"18.0.59 Debian 12 240123.10\r\n", "18.0.59", "Debian 12", "2024/01/23 10:00"},
      {"18.0.59\tRedHat el8\t240123.10", "18.0.59", "RedHat el8", "2024/01/23 10:00"},
      {"v18.0.59 Ubuntu 22.04 240123.10", "18.0.59", "Ubuntu 22.04", "2024/01/23 10:00"},
      // No target between the numbers.
      {"18.0.59 240123.10", "18.0.59", "", "2024/01/23 10:00"},
      // A short stamp has no date form and is shown as it stands.
      {"18.0.59 Ubuntu 22.04 2401", "18.0.59", "Ubuntu 22.04", "2401"},
      // One run of digits is split so that both ends have one.
      {"18", "1", "", "8"},
      {"Kavri 18.0.59 for Debian 12 build 240123.10", "18.0.59", "for Debian 12 build",
       "2024/01/23 10:00"},
      // A line feed in the middle: the match has to lie after it.
      {"18.0.59 Ubuntu\n22.04 240123.10", "22.04", "", "2024/01/23 10:00"},
      {"18.0.59 \xff\xfe 240123.10", "18.0.59", "\xff\xfe", "2024/01/23 10:00"},
  };
  for (const ParseCase& c : cases) {
    Version v;
    Status err = parseVersionFile(c.content, v);
    ASSERT_FALSE(err) << c.content << ": " << err->message();
    EXPECT_EQ(v.version, c.version) << c.content;
    EXPECT_EQ(v.buildTarget, c.buildTarget) << c.content;
    EXPECT_EQ(v.buildDate, c.buildDate) << c.content;
  }
}

TEST(ParseVersionFile, NoNumbers) {
  // The closing number is required as well as the first, so "18.0.59 Ubuntu" fails. The message
  // quotes the content with escapes, which keeps a line feed in it from breaking the line.
  const struct {
    std::string content, message;
  } cases[] = {
      {"", R"(failed to parse version: "")"},
      {"unknown build", R"(failed to parse version: "unknown build")"},
      {"18.0.59 Ubuntu", R"(failed to parse version: "18.0.59 Ubuntu")"},
      {"beta\n\"x\"", R"(failed to parse version: "beta\n\"x\"")"},
  };
  for (const auto& c : cases) {
    Version v;
    Status err = parseVersionFile(c.content, v);
    ASSERT_TRUE(err) << c.content;
    EXPECT_EQ(err->message(), c.message);
    // A failed parse must not leave a partial version behind.
    EXPECT_EQ(v.version, "");
  }
}

TEST(DateToHuman, ByPositionFromTheEnd) {
  // Only length and position count: eight characters come back unchanged, while nine dots are cut
  // up like a date, since digits are not checked.
  const struct {
    std::string stamp, want;
  } cases[] = {
      {"240123.10", "2024/01/23 10:00"},
      {"99240123-10", "2024/01/23 10:00"},
      {"991231x23", "2099/12/31 23:00"},
      {"12345678", "12345678"},
      {"", ""},
      {".........", "20../../.. ..:00"},
  };
  Version v;
  for (const auto& c : cases) EXPECT_EQ(v.dateToHuman(c.stamp), c.want) << c.stamp;
}

TEST(VersionString, Report) {
  Version v;
  v.productName = "Kavri Tessaran";
  v.version = "18.0.59.2";
  v.buildTarget = "Ubuntu 22.04";
  v.buildDate = "2024/01/23 10:00";
  v.revision = "0a1b2c3d";
  v.runtimeOsVersion = "Ubuntu 22.04";
  v.arch = "x86_64";
  EXPECT_EQ(v.String(),
            "Product version: Kavri Tessaran 18.0.59.2\n"
            "     OS version: Ubuntu 22.04 x86_64\n"
            "     Build date: 2024/01/23 10:00\n"
            "       Revision: 0a1b2c3d\n");

  // An empty host text switches the second line to the build target; arch is cleared too, because
  // it would still be appended there.
  v.runtimeOsVersion.clear();
  v.arch.clear();
  EXPECT_EQ(v.String(),
            "Product version: Kavri Tessaran 18.0.59.2\n"
            "   Build target: Ubuntu 22.04\n"
            "     Build date: 2024/01/23 10:00\n"
            "       Revision: 0a1b2c3d\n");

  // Texts are printed as they are, never quoted.
  v.revision = "a \"b\"\\";
  EXPECT_NE(v.String().find("       Revision: a \"b\"\\\n"), std::string::npos);
}

TEST(NewOpsys, GivesAFreshEmptyRecord) {
  std::unique_ptr<osdetect::Opsys> a = newOpsys();
  std::unique_ptr<osdetect::Opsys> b = newOpsys();
  ASSERT_NE(a, nullptr);
  // Both records are alive at once, so different addresses prove two separate objects.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->Vendor(), "");
  EXPECT_EQ(a->Arch(), "");
}

}  // namespace
}  // namespace kavri
