/*
 * Checks the OS notation and the selection of versions without a network. Loaders are built
 * directly over hand-made entries, so New and its requests are never run, and the checker lookups
 * are chosen to miss before a build inf file would be fetched. The helpers make, loaderOf and
 * strings turn short literals into entries, a loader and comparable text.
 */
#include "checkupgrade/loader/loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavri::loader {
namespace {

// Answers with fixed values, so the notation tests do not depend on the machine they run on.
class FakeOs : public osdetect::OsInfo {
 public:
  FakeOs(std::string vendor, std::string shortVersion, std::string arch = "x86_64",
         std::string edition = "")
      : vendor_(std::move(vendor)),
        short_(std::move(shortVersion)),
        arch_(std::move(arch)),
        edition_(std::move(edition)) {}
  std::string Arch() const override { return arch_; }
  std::intptr_t BuildID() const override { return 0; }
  std::string Edition() const override { return edition_; }
  std::string ShortVersion() const override { return short_; }
  std::string Vendor() const override { return vendor_; }

 private:
  std::string vendor_, short_, arch_, edition_;
};

// The two Debian systems differ only in edition, which shows that an entry for one is not offered
// to the other.
const Os kDeb12{"12.0", "Debian", "x86_64", ""};
const Os kDeb12Core{"12.0", "Debian", "x86_64", "Core"};
const Os kEl9{"el9", "RedHat", "x86_64", ""};

// Each entry gets its own Os and Release objects, so a match has to come from comparing values and
// not from shared pointers.
Entry make(const Os& os, const std::string& v, const std::string& from,
           const std::string& path = "b.inf3") {
  return Entry{
      std::make_shared<const Os>(os),
      std::make_shared<const Release>(version::FromString(v), from, "https://src.example/p"), path};
}

// Uses the constructor that takes metadata already read; it sends no request.
Loader loaderOf(std::vector<Entry> entries) {
  return Loader("https://src.example", http::Client(), {}, std::move(entries));
}

std::vector<std::string> strings(const std::vector<version::Version>& vs) {
  std::vector<std::string> out;
  for (const auto& v : vs) out.push_back(version::String(v));
  return out;
}

TEST(OsFromOpsys, VendorNotation) {
  struct Case {
    FakeOs info;
    Os want;
  };
  // The lower-case "debian" case pins that vendor names are matched exactly: its version gets no
  // ".0".
  const Case cases[] = {
      {FakeOs("Debian", "12"), {"12.0", "Debian", "x86_64", ""}},
      {FakeOs("RedHat", "9", "aarch64"), {"el9", "RedHat", "aarch64", ""}},
      {FakeOs("Ubuntu", "22.04"), {"22.04", "Ubuntu", "x86_64", ""}},
      {FakeOs("CentOS", "7", "x86_64", "Core"), {"7", "CentOS", "x86_64", "Core"}},
      {FakeOs("debian", "12"), {"12", "debian", "x86_64", ""}},
  };
  for (const auto& c : cases) {
    Os got = OsFromOpsys(c.info);
    EXPECT_TRUE(osEquals(got, c.want))
        << got.Version << "/" << got.Name << "/" << got.Arch << "/" << got.Edition;
  }
}

TEST(LoaderSelection, VersionsFiltered) {
  // Deliberately not in version order, with 18.0.50 after 18.0.52, so that a result sorted by
  // version would fail the test.
  Loader ld = loaderOf({
      make(kDeb12, "18.0.51", "18.0.40"),
      make(kDeb12, "18.0.52", "18.0.51"),
      make(kDeb12, "18.0.50", "18.0.0"),
      make(kEl9, "18.0.53", "18.0.0"),
      make(kDeb12Core, "18.0.54", "18.0.0"),
      make(kDeb12, "18.0.55", "18.0.50"),
      make(kDeb12, "18.0.56", ""),
      make(kDeb12, "18.0.56", ""),
  });
  struct Case {
    std::optional<Os> os;
    std::optional<std::string> current;
    std::vector<std::string> want;
  };
  // The "X86_64" case finds nothing because the architecture's letter case counts. For el9 at
  // 18.0.60 the only entry, 18.0.53, is not newer.
  const Case cases[] = {
      // 18.0.52 needs 18.0.51 at least; 18.0.50 is not newer; the bound is inclusive; an
      // empty bound admits everything; two builds give the version twice.
      {kDeb12, "18.0.50", {"18.0.51", "18.0.55", "18.0.56", "18.0.56"}},
      {kDeb12Core, "18.0.50", {"18.0.54"}},
      {kEl9, "18.0.60", {}},
      {Os{"12.0", "Debian", "X86_64", ""}, "18.0.0", {}},
      {std::nullopt, "18.0.52", {"18.0.53", "18.0.54", "18.0.55", "18.0.56", "18.0.56"}},
      {kEl9, std::nullopt, {"18.0.53"}},
      {std::nullopt,
       std::nullopt,
       {"18.0.51", "18.0.52", "18.0.50", "18.0.53", "18.0.54", "18.0.55", "18.0.56", "18.0.56"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strings(ld.GetVersionsFiltered(c.os, c.current)), c.want)
        << (c.os ? c.os->Version + c.os->Edition : "any") << " " << c.current.value_or("none");
  }
}

TEST(LoaderSelection, MaxVersionIsNumeric) {
  // As text "18.0.9" would sort after "18.0.10"; compared by number, 18.0.10 is the greater.
  Loader ld = loaderOf({
      make(kDeb12, "18.0.9", "18.0.0"),
      make(kDeb12, "18.0.10", "18.0.0"),
      make(kDeb12, "18.0.10", "18.0.0"),
      make(kDeb12, "17.99.99", "0"),
      make(kEl9, "19.0.0", "18.0.0"),
  });
  auto max = ld.GetMaxVersionFiltered(kDeb12, "18.0.1");
  ASSERT_TRUE(max.has_value());
  EXPECT_EQ(version::String(*max), "18.0.10");
  // At 18.0.10 nothing is strictly newer for this system, so there is no maximum, and 19.0.0 for
  // el9 must not leak in.
  EXPECT_FALSE(ld.GetMaxVersionFiltered(kDeb12, "18.0.10").has_value());
  EXPECT_EQ(version::String(*ld.GetMaxVersionFiltered(std::nullopt, std::nullopt)), "19.0.0");
}

TEST(LoaderSelection, PreUpgradeURLMissRepeatsTheVersionAsGiven) {
  // Neither entry is for plain Debian 12: one is another vendor's, the other has the Core edition.
  // Every lookup thus misses on the system, whatever the version text parses to.
  Loader ld = loaderOf({make(kEl9, "18.0.0", "0"), make(kDeb12Core, "18.0.0", "0")});
  for (std::string v : {"18.0", "18.0.0.0", "v18", ""}) {
    auto url = ld.getPreUpgradeURL(kDeb12, v);
    ASSERT_FALSE(url.has_value());
    // The message must carry the caller's text and not a parsed form of it, so "v18" and the empty
    // string come back unchanged.
    EXPECT_EQ(url.error().message(), "Version " + v + " not found");
  }
}

}  // namespace
}  // namespace kavri::loader
