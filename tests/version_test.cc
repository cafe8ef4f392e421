// kavri version (and -v): the product and host report on hosts of each family.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/arch.h"
#include "support/fakehost.h"

namespace kvrtest {
namespace {

using Version = BlackBox;

using Argv = std::vector<std::string>;

// Paths are written as kavri sees them. The expected error texts below spell the same paths out as
// literals, so a change here must be repeated there. A test that touches the file directly goes
// through host.path().
constexpr const char* kVersionFile = "/usr/local/kvr/version";
constexpr const char* kRevisionFile = "/usr/local/kvr/.revision";
constexpr const char* kReleaseFile = "/etc/kavri-release";

// The product files of an installed panel: worked-example version file, a revision and
// a release file naming the installed point release.
void installProduct(FakeHost& host) {
  // The last word is the build stamp, two digits each for year, month and day, then the hour:
  // 240123.10 is reported as 2024/01/23 10:00. The words between version and stamp become the
  // "Build target" line on a host that is not identified.
  host.write(kVersionFile, "18.0.59 Ubuntu 22.04 240123.10\n");
  host.write(kRevisionFile, "f3c9a1e2b7d4\n");
  host.write(kReleaseFile, "18.0.59.2 (Tessaran)\n");
}

// Builds the whole expected stdout. osLine brings its own label and padding, because it is either
// an "OS version" or a "Build target" line. Date and revision are fixed to what installProduct
// writes, so tests with other product files spell out their own text.
std::string report(const std::string& version, const std::string& osLine) {
  return "Product version: Kavri Tessaran " + version + "\n" + osLine + "\n" +
         "     Build date: 2024/01/23 10:00\n"
         "       Revision: f3c9a1e2b7d4\n";
}

struct HostFile {
  std::string path, content;
};

struct HostCase {
  std::string host;
  // Written on top of the installProduct files; together they are what identifies the host.
  std::vector<HostFile> files;
  std::string osLine;  // "ARCH" stands for the host's architecture
};

TEST_F(Version, HostsOfEachFamily) {
  const HostCase cases[] = {
      {"Debian 12",
       {{"/etc/debian_version", "12.5\n"},
        {"/etc/os-release",
         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\n"
         "ID=debian\n"}},
       "     OS version: Debian 12.5 ARCH"},
      {"Ubuntu 22.04",
       {{"/etc/lsb-release",
         "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=jammy\n"
         "DISTRIB_DESCRIPTION=\"Ubuntu 22.04.4 LTS\"\n"},
        {"/etc/debian_version", "bookworm/sid\n"},
        {"/etc/os-release",
         "PRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n"
         "ID=ubuntu\nID_LIKE=debian\n"}},
       "     OS version: Ubuntu 22.04 ARCH"},
      {"Red Hat Enterprise Linux 8",
       {{"/etc/redhat-release", "Red Hat Enterprise Linux release 8.8 (Ootpa)\n"},
        {"/etc/os-release",
         "NAME=\"Red Hat Enterprise Linux\"\nVERSION_ID=\"8.8\"\nID=\"rhel\"\n"}},
       "     OS version: RedHat el8.8 ARCH"},
      {"CentOS 7",
       {{"/etc/centos-release", "CentOS Linux release 7.9.2009 (Core)\n"},
        {"/etc/redhat-release", "CentOS Linux release 7.9.2009 (Core)\n"}},
       "     OS version: CentOS 7.9.2009 ARCH"},
      // Nothing it knows: os-release alone does not identify a host.
      {"unidentifiable",
       {{"/etc/os-release", "NAME=\"Arch Linux\"\nID=arch\n"}},
       "   Build target: Ubuntu 22.04"},
      {"debian_version holding a codename pair",
       {{"/etc/debian_version", "trixie/sid\n"}},
       "   Build target: Ubuntu 22.04"},
      {"vendor outside the package-type list",
       {{"/etc/lsb-release", "DISTRIB_ID=\"Ubuntu\"\nDISTRIB_RELEASE=22.04\n"}},
       "   Build target: Ubuntu 22.04"},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.host);
    // A new host for each case, so that files of an earlier family cannot identify a later one.
    FakeHost host;
    installProduct(host);
    for (const HostFile& f : c.files) host.write(f.path, f.content);
    std::string osLine = c.osLine;
    // Build target lines hold no "ARCH", so the find result must be tested: replace() at npos
    // would throw.
    if (size_t at = osLine.find("ARCH"); at != std::string::npos) osLine.replace(at, 4, hostArch());

    RunResult r = host.run({"version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, report("18.0.59.2", osLine));
  }
}

TEST_F(Version, AliasArgumentsAndAnyAccount) {
  FakeHost host;
  installProduct(host);
  host.write("/etc/debian_version", "11.9\n");
  // One expected text serves every case, since neither the spelling of the command, extra
  // arguments nor the calling account may change the report.
  const std::string want = report("18.0.59.2", "     OS version: Debian 11.9 " + hostArch());
  const struct {
    Argv args;
    uid_t uid;
  } cases[] = {
      {{"version"}, kRootUid},
      {{"-v"}, kRootUid},
      {{"version", "--json", "extra"}, kRootUid},
      {{"-v", "x"}, kAliceUid},
      {{"version"}, kKvradmUid},
      {{"version"}, kNoEntryUid},
      {{"-v"}, kNoEntryUid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " as uid " + std::to_string(c.uid));
    RunResult r = host.run(c.args, c.uid);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
  }
}

TEST_F(Version, ThirtyTwoBitPersonality) {
  FakeHost host;
  installProduct(host);
  host.write("/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=24.04\n");
  // qemu-user names the machine it emulates whatever the personality.
  if (!FakeHost::emulator().empty()) GTEST_SKIP() << "qemu-user ignores the personality";
  RunOptions opts;
  opts.personality = "linux32";
  // The personality changes the machine name the kernel reports to the process, so the expected
  // architecture is the literal i386 and not hostArch().
  RunResult r = host.run({"version"}, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, report("18.0.59.2", "     OS version: Ubuntu 24.04 i386"));
}

// The standard logger's date and time prefix.
const std::string kStamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

// In each block the version falls back to the 18.0.59 of the version file and the exit status
// stays 0. An absent or unreadable file also puts one stamped line on stderr, while a file of
// blanks alone is passed over silently.
TEST_F(Version, ReleaseFileProblemsOnlyWarn) {
  const std::string osLine = "     OS version: Debian 12.5 " + hostArch();
  {
    SCOPED_TRACE("missing");
    FakeHost host;
    installProduct(host);
    host.write("/etc/debian_version", "12.5\n");
    // Absent, not merely empty.
    std::remove(host.path(kReleaseFile).c_str());
    RunResult r = host.run({"version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, report("18.0.59", osLine));
    // regex_match must cover all of stderr, so a second warning or trailing text fails the test as
    // well.
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(kStamp + "Cannot read '/etc/kavri-release': open /etc/kavri-release: "
                                   "no such file or directory\n")))
        << r.err;
  }
  {
    SCOPED_TRACE("unreadable for the caller");
    FakeHost host;
    installProduct(host);
    host.write("/etc/debian_version", "12.5\n");
    // Overwrites the release file with mode 0600, which shuts out accounts other than its owner.
    // The run below needs an ordinary uid for this, as root would bypass the mode.
    host.write(kReleaseFile, "18.0.59.2\n", 0600);
    RunResult r = host.run({"version"}, kAliceUid);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, report("18.0.59", osLine));
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(kStamp + "Cannot read '/etc/kavri-release': open /etc/kavri-release: "
                                   "permission denied\n")))
        << r.err;
  }
  {
    SCOPED_TRACE("holding no word");
    FakeHost host;
    installProduct(host);
    host.write("/etc/debian_version", "12.5\n");
    host.write(kReleaseFile, " \n\t\n");
    RunResult r = host.run({"version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, report("18.0.59", osLine));
  }
}

// Unlike the release file, both product files are required: a failure gives status 1, one error
// line without a time stamp, and no partial report on stdout. A parse error quotes the content
// without its final newline and with inner quotes escaped.
TEST_F(Version, ProductFileErrors) {
  const struct {
    std::string name;
    std::string versionFile;  // "-" for absent
    // Takes "-" for absent too.
    std::string revisionFile;
    std::string err;
  } cases[] = {
      {"missing version file", "-", "f3c9a1e2b7d4\n",
       "open /usr/local/kvr/version: no such file or directory\n"},
      {"malformed version file", "unknown build\n", "f3c9a1e2b7d4\n",
       "failed to parse version: \"unknown build\"\n"},
      {"version file without a stamp", "beta \"Ubuntu\"\n", "f3c9a1e2b7d4\n",
       "failed to parse version: \"beta \\\"Ubuntu\\\"\"\n"},
      {"missing revision file", "18.0.59 Ubuntu 22.04 240123.10\n", "-",
       "open /usr/local/kvr/.revision: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.write("/etc/debian_version", "12.5\n");
    // A readable release file is present throughout, showing that its version number does not make
    // up for a bad version file.
    host.write(kReleaseFile, "18.0.59.2\n");
    if (c.versionFile != "-") host.write(kVersionFile, c.versionFile);
    if (c.revisionFile != "-") host.write(kRevisionFile, c.revisionFile);
    RunResult r = host.run({"version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// No release or OS file is written, so the version is the first word of the version file and the
// target line appears. Runs of blanks and trailing blank lines are dropped: "18.0.59  CentOS 7
// 231130.08" gives "CentOS 7" and 2023/11/30 08:00.
TEST_F(Version, VersionFileLayouts) {
  const struct {
    std::string content;
    std::string targetLine, dateLine;
  } cases[] = {
      {"18.0.59  CentOS 7  231130.08", "   Build target: CentOS 7",
       "     Build date: 2023/11/30 08:00"},
      {"18.0.59 Debian 12 240123.10 \n\n\t \n", "   Build target: Debian 12",
       "     Build date: 2024/01/23 10:00"},
      // A stamp too short for a date is shown as it is.
      {"18.0.59 Debian 12 2401", "   Build target: Debian 12", "     Build date: 2401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    FakeHost host;
    host.write(kVersionFile, c.content);
    // Has no final newline, yet the report still ends its line with one.
    host.write(kRevisionFile, "r1");
    RunResult r = host.run({"version"});
    // Stderr is left unchecked because the absent release file produces a warning here.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Product version: Kavri Tessaran 18.0.59\n" + c.targetLine + "\n" +
                         c.dateLine + "\n       Revision: r1\n");
  }
}

// Every product and release file must be a regular file: a FIFO would hold kavri, a link to
// a device would feed it without end. Each is refused with the same error, without a hang or
// a fault.
TEST_F(Version, FilesThatAreNoRegularFile) {
  struct Kind {
    std::string name, text;
    // A plain function pointer, so the lambdas in the table must stay without captures.
    void (*make)(FakeHost&, const std::string&);
  };
  const Kind kinds[] = {
      {"FIFO", "a FIFO", [](FakeHost& h, const std::string& p) { h.fifo(p); }},
      {"/dev/zero", "a character device",
       [](FakeHost& h, const std::string& p) { h.symlink("/dev/zero", p); }},
      {"/dev/null", "a character device",
       [](FakeHost& h, const std::string& p) { h.symlink("/dev/null", p); }},
  };
  struct Case {
    std::string path;
    int status;
    std::string err;  // "TEXT" stands for the refusal
  };
  // Crossed with the three kinds this makes twelve runs. Status follows the role of the file: 1
  // for the two required product files, 0 for the release file and the host file.
  const Case cases[] = {
      {kVersionFile, 1, "TEXT\n"},
      {kRevisionFile, 1, "TEXT\n"},
      {kReleaseFile, 0, "Cannot read '/etc/kavri-release': TEXT\n"},
      // An unidentified host only leaves the report without its OS line.
      {"/etc/debian_version", 0, ""},
  };
  for (const auto& kind : kinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(kind.name + " at " + c.path);
      FakeHost host;
      installProduct(host);
      host.write("/etc/debian_version", "12.5\n");
      // Comes after the regular files are written, so the special file takes the place of a valid
      // one and is the only thing wrong with the host.
      kind.make(host, c.path);
      RunOptions opts;
      // Opening a FIFO that has no writer blocks, and /dev/zero never ends. The limit turns such a
      // hang into a failed timedOut check.
      opts.timeout = std::chrono::seconds(10);
      RunResult r = host.run({"version"}, opts);
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.status, c.status);
      std::string err = c.err;
      if (size_t at = err.find("TEXT"); at != std::string::npos) {
        // For a FIFO at the version file this gives "read /usr/local/kvr/version: is a FIFO, not a
        // regular file".
        err.replace(at, 4, "read " + c.path + ": is " + kind.text + ", not a regular file");
      }
      // Only the release file warning carries a stamp. For the other paths nothing matches and
      // stderr is compared unchanged.
      std::string got = std::regex_replace(r.err, std::regex("^" + kStamp), "");
      EXPECT_EQ(got, err);
    }
  }
}

}  // namespace
}  // namespace kvrtest
