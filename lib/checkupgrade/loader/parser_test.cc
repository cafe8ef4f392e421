/*
 * Checks that product lists, product files and build files give the expected references, entries
 * and checker link, and that InfPipeline gives the same entries and log as reading its files one
 * at a time. The table tests read each document twice, once whole through the public function and
 * once a byte at a time into a handler, and hold both results against one expected value. Log
 * output is part of what is checked: the fixture points the process-wide logger at a memory file,
 * and each call of logged() returns and empties it, so text left undrained would show up in the
 * next check. The pipeline test first builds its reference with plain readers, then compares every
 * combination of threads, queue limit and piece size with it.
 */
#include "checkupgrade/loader/parser.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "checkupgrade/loader/pipeline.h"
#include "logger/logger.h"

namespace kavri::loader {
namespace {

// Collects what the logger writes to standard error during one test.
class ParserTest : public ::testing::Test {
 protected:
  // The whole logger is copied before anything is changed, so TearDown can put back descriptor and
  // level in one assignment. A memory file needs no one reading at the other end, so a test can
  // log freely and collect the text afterwards.
  void SetUp() override {
    saved_ = logger::processLogger;
    fd_ = memfd_create("stderr", 0);
    // A failure leaves SetUp before the logger is pointed at -1. TearDown still runs then, which
    // is fine because saved_ is already filled.
    ASSERT_GE(fd_, 0);
    logger::processLogger.diagnostics.fd = fd_;
    logger::processLogger.level = 0;
  }
  void TearDown() override {
    // The logger gets its old descriptor back before fd_ is closed, so it never holds a closed
    // one.
    logger::processLogger = saved_;
    close(fd_);
  }
  // Returns what was logged since the last call. Threads that may still write have to be finished
  // first, otherwise their lines are split between two calls or lost in the truncation.
  std::string logged() {
    std::string out;
    char buf[4096];
    ssize_t n;
    lseek(fd_, 0, SEEK_SET);
    while ((n = read(fd_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    // Truncating does not move the file offset, which writer and reader share. After a 40-byte
    // line the offset is 40; without the seek back to 0 the next line would be written there and
    // be read back behind 40 zero bytes.
    ftruncate(fd_, 0);
    lseek(fd_, 0, SEEK_SET);
    return out;
  }

 private:
  logger::Logger saved_{};
  int fd_ = -1;
};

// The same document fed byte by byte, as a slow transfer delivers it.
template <class Handler>
void feedBytewise(Handler& h, xml::Mode mode, std::string_view doc) {
  // The reader works on the caller's handler, so the results are found in h once this returns.
  DocumentReader r(mode, h);
  // The view points at the loop variable, which the next round overwrites. Whatever the reader has
  // to remember from one piece to the next must therefore be its own copy, and a view kept by
  // mistake shows up as wrong text.
  for (char c : doc) {
    if (!r.Feed(std::string_view(&c, 1))) break;
  }
  // Finish is called after an early stop as well, so every document is ended the same way.
  r.Finish();
}

// Comparing text checks content and order together and makes a failure readable. Versions come out
// in full, so "18.0" shows as 18.0.0, while UpgradeFrom is shown exactly as stored, spaces
// included. An empty Edition leaves a trailing slash after the architecture.
std::string show(const std::vector<Entry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += version::String(e.release->KavriVersion) + " from=" + e.release->UpgradeFrom +
           " os=" + e.os->Version + "/" + e.os->Name + "/" + e.os->Arch + "/" + e.os->Edition +
           " " + e.InfPath() + "\n";
  }
  return out;
}

TEST_F(ParserTest, ProductList) {
  struct Case {
    std::string doc;
    // For a faulty document this is what was read before the fault, not an empty list.
    std::vector<std::string> want;
    bool logs = false;
  };
  // A reference counts only once its start tag has been read to the end. In the first faulty case
  // b.inf3 is a complete attribute, but its tag breaks at the next "<", so a.inf3 alone is
  // expected.
  const Case cases[] = {
      {R"(<products><product id="kavri" reference="a/b.inf3"/><product reference="c/d.inf3"/>
          <product id="panel" reference="e/f.inf3"></product></products>)",
       {"a/b.inf3", "c/d.inf3", "e/f.inf3"}},
      // An id of another product ends the element's attributes: what came before it counts.
      {R"(<products><product id="other" reference="x/y.inf3"/>
          <product reference="kept.inf3" id="other"/></products>)",
       {"kept.inf3"}},
      // Any depth, any parent, prefixes dropped; "products" itself is not a product.
      {R"(<?xml version="1.0" encoding="UTF-8"?><p:root xmlns:p="urn:x"><group><deep>
          <p:product p:reference="n/s.inf3"/></deep></group>
          <products reference="no.inf3"/><productx reference="no2.inf3"/></p:root>)",
       {"n/s.inf3"}},
      {R"(<products><product reference="dup.inf3"/><product reference="dup.inf3"/></products>)",
       {"dup.inf3", "dup.inf3"}},
      {"<products/>", {}},
      // Several references on one product, each in its place; an id of another product
      // still ends them.
      {R"(<products><product reference="a.inf3" id="kavri" reference="b.inf3" reference="a.inf3"/>
          <product reference="c.inf3" id="other" reference="d.inf3"/></products>)",
       {"a.inf3", "b.inf3", "a.inf3", "c.inf3"}},
      // An empty list is no fault.
      {"", {}},
      {" \n\t", {}},
      {R"(<?xml version="1.0" encoding="UTF-8"?>)", {}},
      {"<?xml version=\"1.0\"?>\n", {}},
      // What was read before a fault stays.
      {R"(<products><product reference="a.inf3"/><product reference="b.inf3" </products>)",
       {"a.inf3"},
       true},
      {R"(<products><product reference="a.inf3"/></wrong>)", {"a.inf3"}, true},
      {R"(<?xml version="1.0" encoding="ISO-8859-1"?><products><product reference="a"/></products>)",
       {},
       true},
      {R"(<?xml version="1.1"?><products><product reference="a"/></products>)", {}, true},
      {"<products><product reference=\"a&bogus;b\"/></products>", {}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(productListToInfList(sourceFromView(c.doc)), c.want) << c.doc;
    std::string log = logged();
    if (c.logs) {
      // The prefix is compared letter for letter, so the message and this literal can only change
      // together.
      EXPECT_TRUE(log.starts_with("Failed to decode producet list: ")) << c.doc << "\n" << log;
      // The first newline must also be the last character: one fault gives exactly one line, even
      // if the document itself contains newlines.
      EXPECT_TRUE(log.ends_with("\n") && log.find('\n') == log.size() - 1) << log;
    } else {
      EXPECT_EQ(log, "") << c.doc;
    }
    ProductListHandler h;
    feedBytewise(h, xml::Mode::Strict, c.doc);
    EXPECT_EQ(h.references, c.want) << "bytewise: " << c.doc;
    // Drops what the bytewise reading logged, or it would be counted against the next case.
    logged();
  }
}

// Those of `entries` that belong to `os`.
std::vector<Entry> ofSystem(const std::vector<Entry>& entries, const Os& os) {
  std::vector<Entry> out;
  for (const auto& e : entries) {
    if (osEquals(*e.os, os)) out.push_back(e);
  }
  return out;
}

// Every system the entries name, and one they never do.
std::vector<Os> systemsOf(const std::vector<Entry>& entries) {
  // The system that no entry names comes first, so even a document without entries is read once
  // with a filter, and that reading has to give nothing.
  std::vector<Os> out{{"99", "Nobody", "x86_64", ""}};
  for (const auto& e : entries) {
    // Compared with osEquals and not by pointer, because two entries of one system may hold
    // separate Os objects.
    if (std::none_of(out.begin(), out.end(), [&](const Os& os) { return osEquals(os, *e.os); }))
      out.push_back(*e.os);
  }
  return out;
}

// Each document is read whole, then bytewise, then once more for each system with only that system
// kept.
TEST_F(ParserTest, ProductInf) {
  const std::string base = "https://src.example/kavri";
  struct Case {
    std::string name, doc, want;
  };
  // In the third case the first release has no upgrade_allowed_from, so its build gives no entry
  // but stays pending. The second release's own build lacks version and architecture and does not
  // replace it, so "pending" comes out under 18.0.61. In the last case "inner" displaces "outer"
  // before either is closed, and "outer" is never seen again.
  const Case cases[] = {
      {"two builds of one release",
       R"(<product><release version="18.0.51" upgrade_allowed_from="18.0.40">
            <build config="r51/deb12.inf3" os_vendor="Debian" os_version="12.0" os_arch="x86_64"/>
            <build config="r51/el9.inf3" os_vendor="RedHat" os_version="el9" os_arch="x86_64"
                   os_name="rhel-core-9"></build>
          </release></product>)",
       "18.0.51 from=18.0.40 os=12.0/Debian/x86_64/ https://src.example/kavri/r51/deb12.inf3\n"
       "18.0.51 from=18.0.40 os=el9/RedHat/x86_64/Core https://src.example/kavri/r51/el9.inf3\n"},
      {"plural elements count by prefix; prefixes are dropped",
       R"(<k:product xmlns:k="urn:k"><k:releases><k:release k:version="18.0" upgrade_allowed_from="">
            <k:builds><k:build config="b" os_vendor="Ubuntu" os_version="22.04" os_arch="aarch64"/>
          </k:builds></k:release></k:releases></k:product>)",
       "18.0.0 from= os=22.04/Ubuntu/aarch64/ https://src.example/kavri/b\n"},
      {"without upgrade_allowed_from the build stays pending for the next release",
       R"(<p><release version="18.0.60">
            <build config="pending" os_vendor="Debian" os_version="12.0" os_arch="x86_64"/>
          </release>
          <release version="18.0.61" upgrade_allowed_from="18.0.1">
            <build config="incomplete" os_vendor="Debian"/>
          </release></p>)",
       "18.0.61 from=18.0.1 os=12.0/Debian/x86_64/ https://src.example/kavri/pending\n"},
      {"a build outside every release gives nothing",
       R"(<p><build config="c" os_vendor="Debian" os_version="12.0" os_arch="x86_64"/>
          <release version="18.0.62" upgrade_allowed_from="18.0.0"></release></p>)",
       ""},
      {"Core comes only from os_name",
       R"(<p><release version="1.2.3" upgrade_allowed_from="1.0.0">
            <build config="c" os_vendor="Core" os_version="9" os_arch="x86_64" os_name="Core"/>
            <build config="d" os_vendor="V" os_version="9" os_arch="x86_64" os_name="x" os_name="a-corex"/>
          </release></p>)",
       "1.2.3 from=1.0.0 os=9/Core/x86_64/ https://src.example/kavri/c\n"
       "1.2.3 from=1.0.0 os=9/V/x86_64/Core https://src.example/kavri/d\n"},
      {"the release's end tag closes a build left open",
       R"(<p><release version="18.0.51" upgrade_allowed_from="18.0.0">
            <build config="open" os_vendor="Debian" os_version="12.0" os_arch="x86_64">
          </release></p>)",
       "18.0.51 from=18.0.0 os=12.0/Debian/x86_64/ https://src.example/kavri/open\n"},
      {"unquoted values, valueless attributes, unknown entities kept",
       R"(<p><release version=18.0.52 upgrade_allowed_from=18.0.51>
            <build config=a&amp;b&nbsp;c os_vendor=Debian os_version=12.0 os_arch=x86_64 checked/>
          </release></p>)",
       "18.0.52 from=18.0.51 os=12.0/Debian/x86_64/ https://src.example/kavri/a&b&nbsp;c\n"},
      {"a later attribute replaces an earlier one; values are not trimmed",
       R"(<p><release version="1.0.0" version="2.0.0" upgrade_allowed_from=" 1.0 ">
            <build config="x" config="https://elsewhere.example/y" os_vendor="Debian"
                   os_version="12.0" os_arch="x86_64"/></release></p>)",
       "2.0.0 from= 1.0  os=12.0/Debian/x86_64/ "
       "https://src.example/kavri/https://elsewhere.example/y\n"},
      {"a complete build of another system replaces the pending one",
       R"(<p><release version="18.0.70" upgrade_allowed_from="18.0.0">
            <build config="outer" os_vendor="Debian" os_version="12.0" os_arch="x86_64">
              <build config="inner" os_vendor="RedHat" os_version="el9" os_arch="x86_64"/>
            </build>
            <build config="last" os_vendor="Debian" os_version="12.0" os_arch="x86_64"/>
            <build config="incomplete" os_vendor="RedHat"/>
          </release></p>)",
       "18.0.70 from=18.0.0 os=el9/RedHat/x86_64/ https://src.example/kavri/inner\n"
       "18.0.70 from=18.0.0 os=12.0/Debian/x86_64/ https://src.example/kavri/last\n"},
  };
  for (const auto& c : cases) {
    const auto all = infToEntries(base, sourceFromView(c.doc));
    EXPECT_EQ(show(all), c.want) << c.name;
    InfHandler h(base);
    feedBytewise(h, xml::Mode::Lenient, c.doc);
    EXPECT_EQ(show(h.entries), c.want) << "bytewise: " << c.name;
    // Keeping one system alone gives that system's share of reading all.
    for (const Os& os : systemsOf(all)) {
      InfHandler one(base);
      // Skipping builds of other systems as they are read would not be enough. In the last case,
      // passing over "inner" would leave "outer" pending, and system 12.0 would get "outer" and
      // "last" where its share of the full result is "last" alone.
      one.only = os;
      feedBytewise(one, xml::Mode::Lenient, c.doc);
      EXPECT_EQ(show(one.entries), show(ofSystem(all, os)))
          << c.name << ", only " << os.Version << "/" << os.Name << "/" << os.Edition;
    }
    // Nothing was drained since the case began, so this one check covers all the readings above.
    EXPECT_EQ(logged(), "") << c.name;
  }
}

// The entries of one system share one Os; a source naming more systems than are kept still
// gets each entry's own system right.
TEST_F(ParserTest, ProductInfEntriesShareTheirSystem) {
  // More systems than the handler keeps, so that the builds also run past its bound.
  const size_t systems = InfHandler::kMaxSystems + 6;
  std::string doc = R"(<p><release version="18.0.1" upgrade_allowed_from="18.0.0">)";
  // The number goes into both the path and the vendor, which lets an entry be matched with its
  // system later.
  auto build = [&](size_t i, bool core) {
    doc += "<build config=\"" + std::to_string(i) + "\" os_vendor=\"V" + std::to_string(i) +
           "\" os_version=\"9\" os_arch=\"x86_64\"" + (core ? " os_name=\"v-core\"" : "") + "/>";
  };
  // Each new system between two builds of system 0, and each again, as Core and not.
  for (size_t i = 0; i < systems; ++i) {
    build(0, false);
    build(i, false);
    build(i, true);
  }
  for (size_t i = 0; i < systems; ++i) build(i, false);
  doc += "</release></p>";
  auto entries = infToEntries("https://s", sourceFromView(doc, 7));
  // Each round of the first loop adds three builds and the second loop adds one per system, hence
  // four. Repeats are not merged: in round 0 the first two builds are identical and both count.
  ASSERT_EQ(entries.size(), 4 * systems);
  // With and without Core are different systems, so each number has two slots. Plain pointers are
  // enough because entries keeps every Os alive, and so no address can be reused by a later one.
  std::vector<const Os*> first(systems), firstCore(systems);
  for (const Entry& e : entries) {
    size_t i = std::stoul(e.InfPath().substr(std::string("https://s/").size()));
    bool core = e.os->Edition == "Core";
    EXPECT_EQ(e.os->Name, "V" + std::to_string(i)) << e.InfPath();
    EXPECT_EQ(e.os->Version, "9");
    EXPECT_EQ(e.os->Arch, "x86_64");
    EXPECT_TRUE(core || e.os->Edition.empty());
    // A reference into the vector: the first entry of a system fills the slot, and later ones are
    // compared with it.
    const Os*& seen = core ? firstCore[i] : first[i];
    if (!seen) seen = e.os.get();
    // Up to the bound a system is made once; past it each build may have its own.
    if (i + 1 < InfHandler::kMaxSystems / 2) {
      // Half the bound, because every number stands for two systems. Numbers 0 to i name 2 * (i +
      // 1) of them; with a bound of 16, i would go up to 6, and 14 systems would have been named
      // by then.
      EXPECT_EQ(e.os.get(), seen) << e.InfPath();
    }
  }
}

TEST_F(ParserTest, ProductInfDecodingErrorKeepsEntriesReadBefore) {
  // The first release is complete before the fault. The second breaks off inside the start tag of
  // its build, so "d" must not appear although its config was readable.
  const std::string doc =
      R"(<p><release version="18.0.51" upgrade_allowed_from="18.0.0">
           <build config="c" os_vendor="Debian" os_version="12.0" os_arch="x86_64"/></release>
         <release version="18.0.52" upgrade_allowed_from="18.0.0"><build config="d" <<<)";
  auto entries = infToEntries("b", sourceFromView(doc));
  EXPECT_EQ(show(entries), "18.0.51 from=18.0.0 os=12.0/Debian/x86_64/ b/c\n");
  std::string log = logged();
  EXPECT_TRUE(log.starts_with("Failed to decode inf file: ")) << log;
  // An empty log would pass here, since npos equals size() - 1 for size 0; the prefix check above
  // rules that out.
  EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
}

TEST_F(ParserTest, ProductInfTransferBreakingOffIsADecodingError) {
  InfHandler h("b");
  DocumentReader r(xml::Mode::Lenient, h);
  r.Feed(R"(<p><release version="1.0.1" upgrade_allowed_from="1.0.0"><build config="c" )"
         R"(os_vendor="Debian" os_version="12.0" os_arch="x86_64"/></release><release)");
  // The text also stops with elements still open, yet the log must hold the transfer's error and
  // nothing else: it takes the place of a complaint about the unfinished document.
  r.Finish(Error("get \"https://x/p.inf3\": transfer closed with 100 bytes remaining to read"));
  EXPECT_EQ(h.entries.size(), 1u);
  EXPECT_EQ(logged(),
            "Failed to decode inf file: get \"https://x/p.inf3\": transfer closed with 100 bytes "
            "remaining to read\n");
}

TEST_F(ParserTest, HostileDocumentsEndWithAQuotedError) {
  const std::string deep = std::string(200000, '<') + "a>";
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested += "<release>";
  // This document is well-formed, so the failure expected below has to come from the value itself,
  // which is 3 << 20, or 3,145,728, digits long.
  const std::string hugeAttr = "<p><release version=\"" + std::string(3 << 20, '9') + "\"/></p>";
  // ESC ] 0 ; text BEL is the terminal sequence that sets a window title. A hex escape in C++
  // takes every hex digit that follows it, so each one here is followed by a character that is not
  // one.
  const std::string control = "<p>\x1b]0;owned\x07<release version=\"\x01\"/></p>";
  for (const std::string& doc : {deep, nested, hugeAttr, control}) {
    auto entries = infToEntries("b", sourceFromView(doc));
    EXPECT_TRUE(entries.empty());
    std::string log = logged();
    EXPECT_TRUE(log.starts_with("Failed to decode inf file: ")) << log.substr(0, 200);
    // Nothing of the document reaches the terminal raw.
    for (char c : log.substr(0, log.size() - 1)) {
      // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20
      // without the cast. The line's own final newline is left out of the loop.
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << log.substr(0, 200);
    }
    // A quoted error has to stay short however long the document is; the 3 MiB value cannot be
    // repeated in full.
    EXPECT_LT(log.size(), 4096u);
  }
}

TEST_F(ParserTest, BuildInf) {
  const std::string base = "https://src.example/kavri/r51";
  struct Case {
    std::string name, doc;
    // Without a value no link was found, whether the examine is missing or a fault came first.
    std::optional<std::string> want;
  };
  // The mark is set by the start tag of the panel component and is not taken back at its end, and
  // the first examine with a script after it wins. In the third case the empty examine is passed
  // over, late.php is taken and later.php no longer matters.
  const Case cases[] = {
      {"examine after the panel component",
       R"(<build><component name="panel"><examine script="pre/check.php"/></component></build>)",
       "https://src.example/kavri/r51/pre/check.php"},
      {"an examine before the mark is ignored",
       R"(<build><examine script="early.php"/><component name="panel"/></build>)", std::nullopt},
      {"an examine without script is passed over; the mark outlives its component",
       R"(<build><component name="panel"><examine/></component>
          <component name="other"><examine script="late.php"/><examine script="later.php"/>
          </component></build>)",
       "https://src.example/kavri/r51/late.php"},
      {"only a component named exactly panel marks",
       R"(<build><component name="Panel"/><components name="panel"/><examine script="x"/></build>)",
       std::nullopt},
      {"a full URL is still appended",
       R"(<b:build xmlns:b="urn:b"><b:component b:name="panel"/><b:examine b:script="https://evil.example/x.php"/></b:build>)",
       "https://src.example/kavri/r51/https://evil.example/x.php"},
      {"a fault before the examine gives nothing",
       R"(<build><component name="panel"></wrong><examine script="x"/></build>)", std::nullopt},
      {"a fault after it does not matter",
       R"(<build><component name="panel"><examine script="ok.php"/><<<)",
       "https://src.example/kavri/r51/ok.php"},
      {"no examine at all", R"(<build><component name="panel"/></build>)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildToCheckerLink(base, sourceFromView(c.doc)), c.want) << c.name;
    BuildInfHandler h(base);
    feedBytewise(h, xml::Mode::Strict, c.doc);
    EXPECT_EQ(h.url, c.want) << "bytewise: " << c.name;
    // Holds for the faulty documents too: unlike the other two readers, this one shows a fault
    // only by the missing link.
    EXPECT_EQ(logged(), "") << c.name;
  }
}

// A series of product files as the loader hands them over.
struct SeriesFile {
  std::string url, base, body;
  bool abandoned = false;             // the request failed before the body
  std::optional<std::string> broken;  // the transfer broke off after the body
};

// This string, kPadding and kSeries are initialized in the order they are defined, so the first
// two have to stay above the table that uses them.
const std::string kBuild = R"(os_vendor="Debian" os_version="12.0" os_arch="x86_64")";
// Much to read and nothing to keep: with two workers the next file is likely done first.
const std::string kPadding = [] {
  std::string out;
  // 79 bytes, 3000 times over, make 237,000 bytes, more than the pipeline gathers into one queued
  // piece.
  for (int i = 0; i < 3000; ++i)
    out += R"(<component name="c" version="1.0"><package name="p" arch="noarch"/></component>)";
  return out;
}();
// The letter in a config names the file and the digit its place there. With two workers, files 0,
// 2 and 4 (a, c and e) go through the same handler, so e1 stands outside any release: if the
// release left open in c were carried over, e1 would come out as 18.0.60.
const SeriesFile kSeries[] = {
    {"https://s/a/p.inf3", "https://s/a",
     R"(<p><release version="18.0.51" upgrade_allowed_from="18.0.0"><build config="a1" )" + kBuild +
         R"(/><build config="a2" )" + kBuild +
         R"(/></release><release version="18.0.52" upgrade_allowed_from="18.0.51"><build )"
         R"(config="a3" )" +
         kBuild + R"(/></release>)" + kPadding + "</p>",
     false, std::nullopt},
    // Undecodable after one entry, with much more after the fault.
    {"https://s/b/p.inf3", "https://s/b",
     R"(<p><release version="18.0.53" upgrade_allowed_from="18.0.0"><build config="b1" )" + kBuild +
         R"(/></release>)" + "\x01" + std::string(100000, 'x') +
         R"(<release version="18.0.54" upgrade_allowed_from="18.0.0"><build config="b2" )" +
         kBuild + "/></release></p>",
     false, std::nullopt},
    // Ends inside an open release: its version must not reach the next file's builds.
    {"https://s/c/p.inf3", "https://s/c",
     R"(<p><release version="18.0.60" upgrade_allowed_from="18.0.0"><build config="c1" )" + kBuild +
         "/>",
     false, "get \"https://s/c/p.inf3\": transfer closed with 10 bytes remaining to read"},
    {"https://s/d/p.inf3", "https://s/d", "", true, std::nullopt},
    {"https://s/e/p.inf3", "https://s/e",
     R"(<p><build config="e1" )" + kBuild +
         R"(/><release version="18.0.61" upgrade_allowed_from="18.0.60"><build config="e2" )" +
         kBuild +
         R"(/><build config="e3" os_vendor="RedHat" os_version="el9" os_arch="x86_64"/>)"
         R"(</release></p>)",
     false, std::nullopt},
};

// A worker sets the flag at some later moment, so this polls for up to ten seconds. The last load
// decides, so a flag set right at the deadline still counts.
bool becomesTrue(const std::atomic<bool>* flag) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag->load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag->load();
}

TEST_F(ParserTest, PipelineReadsASeriesAsReadingEachFileInTurnWould) {
  // The "Loading information" lines are verbose output and are compared here, so the level has to
  // be raised.
  logger::processLogger.level = 1;
  // What reading each file on its own, one after another, gives.
  std::vector<Entry> wantEntries;
  std::string wantLog;
  for (const auto& f : kSeries) {
    // Added by hand because a reader on its own does not write this line. It comes before the
    // file's decoding error, and an abandoned file has it too.
    wantLog += "Loading information from " + f.url + "\n";
    if (f.abandoned) continue;
    // A new handler for each file cannot carry anything over. The pipeline reuses one handler per
    // worker, and this comparison shows whether it starts afresh each time.
    InfHandler h(f.base);
    DocumentReader r(xml::Mode::Lenient, h);
    r.Feed(f.body);
    r.Finish(f.broken ? Status(Error(*f.broken)) : std::nullopt);
    wantEntries.insert(wantEntries.end(), h.entries.begin(), h.entries.end());
    wantLog += logged();
  }
  // The reference is checked first, since a mistake in the reader would otherwise appear on both
  // sides of the comparisons below and go unnoticed. b2 is missing because it follows the fault.
  ASSERT_EQ(show(wantEntries),
            "18.0.51 from=18.0.0 os=12.0/Debian/x86_64/ https://s/a/a1\n"
            "18.0.51 from=18.0.0 os=12.0/Debian/x86_64/ https://s/a/a2\n"
            "18.0.52 from=18.0.51 os=12.0/Debian/x86_64/ https://s/a/a3\n"
            "18.0.53 from=18.0.0 os=12.0/Debian/x86_64/ https://s/b/b1\n"
            "18.0.60 from=18.0.0 os=12.0/Debian/x86_64/ https://s/c/c1\n"
            "18.0.61 from=18.0.60 os=12.0/Debian/x86_64/ https://s/e/e2\n"
            "18.0.61 from=18.0.60 os=el9/RedHat/x86_64/ https://s/e/e3\n");

  struct Case {
    std::string name;
    bool threaded;
    size_t workers;
    size_t queueLimit;
    size_t piece;
    std::optional<Os> only = std::nullopt;
  };
  // With a limit of 1 a single queued piece fills the queue, so each Feed waits until the worker
  // has read the one before. Pieces of 61 bytes cut through tags and values. Eight workers for
  // five files are reduced to five, and the inline cases use one whatever the number given.
  const Case cases[] = {
      {"inline", false, 2, InfPipeline::kQueueLimit, 1},
      {"one worker, every piece waits for room", true, 1, 1, 61},
      {"two workers, every piece waits for room", true, 2, 1, 61},
      {"two workers", true, 2, InfPipeline::kQueueLimit, 16 << 10},
      {"more workers than files", true, 8, InfPipeline::kQueueLimit, 4096},
      {"inline, one system kept", false, 2, InfPipeline::kQueueLimit, 1,
       Os{"el9", "RedHat", "x86_64", ""}},
      {"two workers, one system kept", true, 2, 1, 61, Os{"12.0", "Debian", "x86_64", ""}},
  };
  for (const auto& c : cases) {
    InfPipeline p(std::size(kSeries), c.threaded, c.queueLimit, c.workers);
    // Has to come before the first Begin, while no worker has touched its handler yet.
    if (c.only) p.KeepOnly(*c.only);
    for (const auto& f : kSeries) {
      p.Begin(f.url, f.base);
      if (f.abandoned) {
        // Takes the place of both Feed and End. The file still has to be marked complete, or the
        // files after it would be held back until the end.
        p.Abandon();
        continue;
      }
      // The temporary string lives only until the call returns, which is enough because Feed
      // either reads the bytes at once or copies them. The undecodable file is fed to its end as
      // well, so the pieces after its fault have to be ignored.
      for (size_t at = 0; at < f.body.size(); at += c.piece) p.Feed(f.body.substr(at, c.piece));
      bool undecodable = f.url.find("/b/") != std::string::npos;
      if (undecodable) {
        EXPECT_TRUE(becomesTrue(p.Unwanted())) << c.name;
      } else if (!c.threaded) {
        // Asked only inline, where all pieces have been read by now. With threads a false flag
        // could simply mean that the worker has not got that far.
        EXPECT_FALSE(p.Unwanted()->load()) << c.name;
      }
      p.End(f.broken ? Status(Error(*f.broken)) : std::nullopt);
    }
    // Finish waits for the workers, so the log read next is complete. That log is the same with a
    // filter, which removes entries but no lines.
    EXPECT_EQ(show(p.Finish()), show(c.only ? ofSystem(wantEntries, *c.only) : wantEntries))
        << c.name;
    EXPECT_EQ(logged(), wantLog) << c.name;
  }
}

// The path is cut at its last slash, and without a slash nothing is left. Of two slashes in a row
// the first stays, so adding a slash and a file name gives the original form back.
TEST(ParserDirPart, Table) {
  EXPECT_EQ(dirPart("a/b/c.inf3"), "a/b");
  EXPECT_EQ(dirPart("c.inf3"), "");
  EXPECT_EQ(dirPart("https://h.example/a/b.inf3"), "https://h.example/a");
  EXPECT_EQ(dirPart("https://h.example//b.inf3"), "https://h.example/");
}

}  // namespace
}  // namespace kavri::loader
