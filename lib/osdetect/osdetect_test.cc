/*
 * Lays out release files in temporary directories, runs the Linux detection on them and compares
 * the fields and error texts with expected values. A test lists Entry records, a FixtureTree
 * writes them below a fresh directory and points the global rootpath there, and Detect or a call
 * through OpsysPeer then reads them. The tree must be built before that call and live until it
 * returns. Since rootpath is shared by the whole process, two trees must not be in use at once.
 * The architecture is not part of a tree: it is expected to be that of the machine running the
 * tests.
 */
#include "osdetect/osdetect.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "osdetect/osdetect_linux.h"

namespace kavri::osdetect {
namespace {

namespace fs = std::filesystem;

// One entry of a fixture tree: a file with content, or a symbolic link when `link` is set.
struct Entry {
  // The default for `l` lets a case write a plain file as a pair of path and content. When a link
  // target is given, FixtureTree::add ignores the content.
  Entry(std::string p, std::string c, std::string l = "")
      : path(std::move(p)), content(std::move(c)), link(std::move(l)) {}
  std::string path;
  std::string content;
  std::string link;
};

// A throw-away root with the given files; rootpath points at it while it lives.
class FixtureTree {
 public:
  // The entries are written in the order given, and rootpath is set last, once the files are in
  // place.
  explicit FixtureTree(const std::vector<Entry>& entries) {
    // mkdtemp replaces the six X's in the buffer it is given, so the template has to be a writable
    // string, and each tree gets a directory name of its own.
    std::string tmpl = (fs::temp_directory_path() / "osdetect.XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    for (const Entry& e : entries) add(e);
    rootpath = root_;
  }
  // Clears rootpath instead of restoring an earlier value, so a tree nested in another would leave
  // the outer one without its prefix. The error_code overload reports a failed removal through
  // `ec`, where the other one would throw out of a destructor. remove_all deletes symbolic links
  // without following them, so the link to /dev/null in the Failures cases goes and its target
  // stays.
  ~FixtureTree() {
    rootpath.clear();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Missing parent directories are created on the way. A case uses this to get a directory where a
  // release file is expected: the entry "/etc/lsb-release/x" makes /etc/lsb-release a directory.
  void add(const Entry& e) {
    // The paths are joined as strings because entry paths start with a slash: the `/` operator of
    // fs::path would drop the root before an absolute path and write to the real /etc.
    fs::path p = root_ + e.path;
    fs::create_directories(p.parent_path());
    if (!e.link.empty()) {
      // The target is stored as it stands and need not exist, so "nowhere" gives a dangling link.
      // A relative target is resolved from the directory of the link: "../usr/lib/os-release" in
      // /etc leads to /usr/lib of the same tree, while an absolute one such as "/dev/null" leaves
      // the tree.
      fs::create_symlink(e.link, p);
    } else {
      // The stream is a temporary that closes at the end of the statement, so the content is
      // written out before detection opens the file.
      std::ofstream(p, std::ios::binary) << e.content;
    }
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Uses the same mapping as the code under test, so the comparison holds on whatever machine runs
// it. The mapping itself is checked by the MachineNames table.
std::string hostArch() {
  struct utsname u {};
  uname(&u);
  return archFromMachine(u.machine);
}

// What the systems ship. Debian and Ubuntu keep /etc/os-release as a link into /usr/lib;
// the Enterprise Linux family links redhat-release and system-release to its own file.
const std::string kDebianOsRelease12 =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
    "NAME=\"Debian GNU/Linux\"\n"
    "VERSION_ID=\"12\"\n"
    "VERSION=\"12 (bookworm)\"\n"
    "VERSION_CODENAME=bookworm\n"
    "ID=debian\n"
    "HOME_URL=\"https://www.debian.org/\"\n"
    "SUPPORT_URL=\"https://www.debian.org/support\"\n"
    "BUG_REPORT_URL=\"https://bugs.debian.org/\"\n";

// The point release stands in debian_version alone; os-release carries just the major version. For
// debian("12.5", "12", "bookworm") an expected version of "12.5" therefore shows that
// debian_version was read, since os-release says "12".
std::vector<Entry> debian(std::string debianVersion, std::string major, std::string codename) {
  std::string osRelease = "PRETTY_NAME=\"Debian GNU/Linux " + major + " (" + codename +
                          ")\"\n"
                          "NAME=\"Debian GNU/Linux\"\n"
                          "VERSION_ID=\"" +
                          major + "\"\nVERSION=\"" + major + " (" + codename +
                          ")\"\n"
                          "VERSION_CODENAME=" +
                          codename +
                          "\n"
                          "ID=debian\n"
                          "HOME_URL=\"https://www.debian.org/\"\n"
                          "SUPPORT_URL=\"https://www.debian.org/support\"\n"
                          "BUG_REPORT_URL=\"https://bugs.debian.org/\"\n";
  return {
      {"/etc/debian_version", debianVersion + "\n", ""},
      {"/usr/lib/os-release", osRelease, ""},
      {"/etc/os-release", "", "../usr/lib/os-release"},
  };
}

// `release` goes into DISTRIB_RELEASE and VERSION_ID, `point` into the descriptive texts, so an
// expected "22.04" rather than "22.04.4" shows which one is used. `debianVersion` is a pair such
// as "bookworm/sid" without a number. Taken alone, such a file makes detection fail, so these
// hosts depend on lsb-release being tried first.
std::vector<Entry> ubuntu(std::string release, std::string point, std::string codename,
                          std::string debianVersion) {
  std::string lsb = "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=" + release +
                    "\nDISTRIB_CODENAME=" + codename + "\nDISTRIB_DESCRIPTION=\"Ubuntu " + point +
                    " LTS\"\n";
  std::string cap = codename;
  cap[0] = static_cast<char>(std::toupper(cap[0]));
  std::string osRelease = "PRETTY_NAME=\"Ubuntu " + point +
                          " LTS\"\n"
                          "NAME=\"Ubuntu\"\n"
                          "VERSION_ID=\"" +
                          release + "\"\nVERSION=\"" + point +
                          " LTS\"\nVERSION_CODENAME=" + codename +
                          "\nID=ubuntu\nID_LIKE=debian\n"
                          "HOME_URL=\"https://www.ubuntu.com/\"\n"
                          "SUPPORT_URL=\"https://help.ubuntu.com/\"\n"
                          "BUG_REPORT_URL=\"https://bugs.launchpad.net/ubuntu/\"\n"
                          "UBUNTU_CODENAME=" +
                          codename + "\n";
  return {
      {"/etc/lsb-release", lsb, ""},
      {"/etc/debian_version", debianVersion + "\n", ""},
      {"/usr/lib/os-release", osRelease, ""},
      {"/etc/os-release", "", "../usr/lib/os-release"},
  };
}

// An Enterprise Linux host: its own release file, with redhat-release and system-release
// linked to it (or redhat-release itself when `own` is "redhat-release").
std::vector<Entry> enterprise(std::string own, std::string line, std::string osRelease) {
  // `own` is a bare file name, which works both behind "/etc/" and as a link target, because the
  // links lie in the same directory as the file.
  std::vector<Entry> e = {
      {"/etc/" + own, line + "\n", ""},
      {"/etc/system-release", "", own},
      {"/etc/os-release", osRelease, ""},
  };
  // When the host's own file is redhat-release, the path is already taken by the regular file, and
  // creating a link there would throw.
  if (own != "redhat-release") e.push_back({"/etc/redhat-release", "", own});
  return e;
}

// `host` is just the label shown when a check fails. The members after `files` are the expected
// results, where an empty codename means that none may be reported.
struct HostCase {
  std::string host;
  std::vector<Entry> files;
  std::string vendor, version, shortVersion, codename, pkgtype;
};

// Detects the host of `c` in its fixture tree and checks what every host case states.
void expectDetected(const HostCase& c, Opsys& o) {
  // The tree is gone when this function returns, so the caller can check what `o` already holds
  // but cannot run another detection on the same files.
  FixtureTree tree(c.files);
  Status err = o.Detect();
  // A Status converts to true when it holds an error. ASSERT returns from this function only, so a
  // caller with further checks has to ask for HasFatalFailure itself.
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(o.Vendor(), c.vendor);
  EXPECT_EQ(o.Version(), c.version);
  EXPECT_EQ(o.ShortVersion(), c.shortVersion);
  EXPECT_EQ(o.Codename(), c.codename);
  EXPECT_EQ(o.PkgType(), c.pkgtype);
}

// For the Enterprise Linux family the version comes from the release line: the CentOS 7 os-release
// says "7", while "7.9.2009" is expected and shortened to "7". Red Hat itself gets an "el" in
// front, so release 8.8 becomes "el8.8", whereas AlmaLinux or Rocky keep the bare "9.4". The short
// version has no "el" in either case. None of these rpm hosts is expected to have a codename.
TEST(Detect, RealSystems) {
  const HostCase cases[] = {
      {"Debian 10", debian("10.13", "10", "buster"), "Debian", "10.13", "10", "buster", "deb"},
      {"Debian 11", debian("11.11", "11", "bullseye"), "Debian", "11.11", "11", "bullseye", "deb"},
      {"Debian 12", debian("12.5", "12", "bookworm"), "Debian", "12.5", "12", "bookworm", "deb"},
      {"Debian 13", debian("13.0", "13", "trixie"), "Debian", "13.0", "13", "trixie", "deb"},
      {"Ubuntu 20.04", ubuntu("20.04", "20.04.6", "focal", "bullseye/sid"), "Ubuntu", "20.04",
       "20.04", "focal", "deb"},
      {"Ubuntu 22.04", ubuntu("22.04", "22.04.4", "jammy", "bookworm/sid"), "Ubuntu", "22.04",
       "22.04", "jammy", "deb"},
      {"Ubuntu 24.04", ubuntu("24.04", "24.04.1", "noble", "trixie/sid"), "Ubuntu", "24.04",
       "24.04", "noble", "deb"},
      {"CentOS 7",
       enterprise("centos-release", "CentOS Linux release 7.9.2009 (Core)",
                  "NAME=\"CentOS Linux\"\nVERSION=\"7 (Core)\"\nID=\"centos\"\n"
                  "ID_LIKE=\"rhel fedora\"\nVERSION_ID=\"7\"\n"
                  "PRETTY_NAME=\"CentOS Linux 7 (Core)\"\nANSI_COLOR=\"0;31\"\n"
                  "CPE_NAME=\"cpe:/o:centos:centos:7\"\n"
                  "HOME_URL=\"https://www.centos.org/\"\n"
                  "BUG_REPORT_URL=\"https://bugs.centos.org/\"\n"),
       "CentOS", "7.9.2009", "7", "", "rpm"},
      {"RHEL 8",
       enterprise("redhat-release", "Red Hat Enterprise Linux release 8.8 (Ootpa)",
                  "NAME=\"Red Hat Enterprise Linux\"\nVERSION=\"8.8 (Ootpa)\"\nID=\"rhel\"\n"
                  "ID_LIKE=\"fedora\"\nVERSION_ID=\"8.8\"\nPLATFORM_ID=\"platform:el8\"\n"
                  "PRETTY_NAME=\"Red Hat Enterprise Linux 8.8 (Ootpa)\"\n"
                  "ANSI_COLOR=\"0;31\"\nCPE_NAME=\"cpe:/o:redhat:enterprise_linux:8::baseos\"\n"),
       "RedHat", "el8.8", "8", "", "rpm"},
      {"RHEL 9",
       enterprise("redhat-release", "Red Hat Enterprise Linux release 9.4 (Plow)",
                  "NAME=\"Red Hat Enterprise Linux\"\nVERSION=\"9.4 (Plow)\"\nID=\"rhel\"\n"
                  "ID_LIKE=\"fedora\"\nVERSION_ID=\"9.4\"\nPLATFORM_ID=\"platform:el9\"\n"
                  "PRETTY_NAME=\"Red Hat Enterprise Linux 9.4 (Plow)\"\n"
                  "ANSI_COLOR=\"0;31\"\nCPE_NAME=\"cpe:/o:redhat:enterprise_linux:9::baseos\"\n"),
       "RedHat", "el9.4", "9", "", "rpm"},
      {"AlmaLinux 9",
       enterprise("almalinux-release", "AlmaLinux release 9.4 (Seafoam Ocelot)",
                  "NAME=\"AlmaLinux\"\nVERSION=\"9.4 (Seafoam Ocelot)\"\nID=\"almalinux\"\n"
                  "ID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.4\"\n"
                  "PLATFORM_ID=\"platform:el9\"\n"
                  "PRETTY_NAME=\"AlmaLinux 9.4 (Seafoam Ocelot)\"\nANSI_COLOR=\"0;34\"\n"
                  "CPE_NAME=\"cpe:/o:almalinux:almalinux:9::baseos\"\n"),
       "AlmaLinux", "9.4", "9", "", "rpm"},
      {"Rocky 9",
       enterprise("rocky-release", "Rocky Linux release 9.4 (Blue Onyx)",
                  "NAME=\"Rocky Linux\"\nVERSION=\"9.4 (Blue Onyx)\"\nID=\"rocky\"\n"
                  "ID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.4\"\n"
                  "PLATFORM_ID=\"platform:el9\"\n"
                  "PRETTY_NAME=\"Rocky Linux 9.4 (Blue Onyx)\"\nANSI_COLOR=\"0;32\"\n"
                  "CPE_NAME=\"cpe:/o:rocky:rocky:9::baseos\"\n"),
       "Rocky", "9.4", "9", "", "rpm"},
      // CloudLinux names its own file in lower case, so it is the Red Hat file that
      // identifies it.
      {"CloudLinux 8",
       enterprise("cloudlinux-release", "CloudLinux release 8.4 (Valery Rozhdestvensky)",
                  "NAME=\"CloudLinux\"\nVERSION=\"8.4 (Valery Rozhdestvensky)\"\n"
                  "ID=\"cloudlinux\"\nID_LIKE=\"rhel fedora centos\"\nVERSION_ID=\"8.4\"\n"
                  "PLATFORM_ID=\"platform:el8\"\n"
                  "PRETTY_NAME=\"CloudLinux 8.4 (Valery Rozhdestvensky)\"\n"
                  "ANSI_COLOR=\"0;31\"\nCPE_NAME=\"cpe:/o:cloudlinux:cloudlinux:8.4\"\n"),
       "CloudLinux", "8.4", "8", "", "rpm"},
      {"Virtuozzo Linux 8",
       enterprise("vzlinux-release", "Virtuozzo Linux release 8.4",
                  "NAME=\"Virtuozzo Linux\"\nVERSION=\"8.4\"\nID=\"vzlinux\"\n"
                  "ID_LIKE=\"rhel fedora\"\nVERSION_ID=\"8.4\"\n"
                  "PLATFORM_ID=\"platform:el8\"\nPRETTY_NAME=\"Virtuozzo Linux 8.4\"\n"
                  "ANSI_COLOR=\"0;31\"\nCPE_NAME=\"cpe:/o:virtuozzoproject:vzlinux:8.4\"\n"),
       "VZLinux", "8.4", "8", "", "rpm"},
  };
  const std::string arch = hostArch();
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.host);
    // A new record for each case, so that no field left by one host can satisfy the checks of the
    // next.
    Opsys o;
    expectDetected(c, o);
    // Once set, the flag stays set for the rest of the test. After a failed assertion the later
    // hosts still go through expectDetected, but the checks below are skipped for them too.
    if (::testing::Test::HasFatalFailure()) continue;
    EXPECT_EQ(o.Name(), "Linux");
    EXPECT_EQ(o.Arch(), arch);
    EXPECT_EQ(o.Edition(), "");
    EXPECT_EQ(o.BuildID(), 0);
  }
}

// 2 MiB of comment lines: past any bound a release file of a few lines might be given.
const std::string kLongComments = [] {
  // Whole lines are added until the size is reached, so the text ends in a newline, and whatever a
  // case appends to it starts a line of its own.
  std::string s;
  while (s.size() < (2u << 20)) s += "# a comment line of some length, one of many\n";
  return s;
}();

// Each case pins one rule of precedence, parsing or size. For the bound of lsb-release, the two
// leading lines take 18 and 22 bytes, so 40 bytes plus 16 MiB - 40 of '#' make exactly 16 MiB,
// which must still be accepted. The family file has no such limit on its whole length: "12.8"
// followed by more than 4 MiB of comments is fine, because its first line is short.
TEST(Detect, EdgeCases) {
  // In the last case "DISTRIB_RELEASE=x=7 " has the key "DISTRIB_RELEASE=x" and is ignored, as is
  // "DISTRIB_CODENAME=a=b". "12 extra" stays whole as the version and shortens to "12". The
  // codename keeps its spaces, and the final empty DISTRIB_CODENAME does not replace it. Since a
  // codename from the file is kept, the table's "bookworm" does not appear.
  const HostCase cases[] = {
      {"long lsb-release is read whole: its last word counts",
       {{"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=20.04\n" + kLongComments +
                                 "DISTRIB_RELEASE=22.04\n" + kLongComments},
        {"/etc/debian_version", "12.8\n"}},
       "Ubuntu",
       "22.04",
       "22.04",
       "jammy",
       "deb"},
      {"lsb-release of exactly its bound is read",
       {{"/etc/lsb-release",
         "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\n" + std::string((16u << 20) - 40, '#')},
        {"/etc/debian_version", "12.8\n"}},
       "Ubuntu",
       "22.04",
       "22.04",
       "jammy",
       "deb"},
      {"long family file: only its first line is read",
       {{"/etc/debian_version", "12.8\n" + kLongComments + kLongComments}},
       "Debian",
       "12.8",
       "12",
       "bookworm",
       "deb"},
      {"lsb-release wins over debian_version",
       {{"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=jammy\n"},
        {"/etc/debian_version", "12.5\n"}},
       "Ubuntu",
       "22.04",
       "22.04",
       "jammy",
       "deb"},
      {"incomplete lsb-release falls back, its codename stays",
       {{"/etc/lsb-release", "DISTRIB_ID=CentOS\nDISTRIB_CODENAME=Core\n"},
        {"/etc/redhat-release", "CentOS Linux release 7.9.2009 (Core)\n"}},
       "CentOS",
       "7.9.2009",
       "7",
       "Core",
       "rpm"},
      {"lsb-release with the release only falls back",
       {{"/etc/lsb-release", "DISTRIB_RELEASE=9\n"}, {"/etc/debian_version", "11.9\n"}},
       "Debian",
       "11.9",
       "11",
       "bullseye",
       "deb"},
      {"Ubuntu 24.04 without DISTRIB_CODENAME",
       {{"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=24.04\n"}},
       "Ubuntu",
       "24.04",
       "24.04",
       "noble",
       "deb"},
      {"Ubuntu point release keeps major.minor",
       {{"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=20.04.6\n"}},
       "Ubuntu",
       "20.04.6",
       "20.04",
       "focal",
       "deb"},
      {"Debian release without a table entry",
       {{"/etc/debian_version", "6.0.10\n"}},
       "Debian",
       "6.0.10",
       "6",
       "",
       "deb"},
      {"Debian version file without a newline",
       {{"/etc/debian_version", "12.5"}},
       "Debian",
       "12.5",
       "12",
       "bookworm",
       "deb"},
      {"only the first line of the family file counts",
       {{"/etc/debian_version", "bookworm 12.5\n13.1\n"}},
       "Debian",
       "12.5",
       "12",
       "bookworm",
       "deb"},
      {"Red Hat Enterprise Linux Server 7",
       {{"/etc/redhat-release", "Red Hat Enterprise Linux Server release 7.9 (Maipo)\n"}},
       "RedHat",
       "el7.9",
       "7",
       "",
       "rpm"},
      {"CloudLinux and CentOS on one line: list order wins",
       {{"/etc/redhat-release", "CloudLinux release 7.9 (CentOS based)\n"}},
       "CentOS",
       "7.9",
       "7",
       "",
       "rpm"},
      {"Virtuozzo Linux in the Red Hat file",
       {{"/etc/redhat-release", "Virtuozzo Linux release 7.9\n"}},
       "VZLinux",
       "7.9",
       "7",
       "",
       "rpm"},
      {"Virtuozzo Linux and CentOS: CentOS wins",
       {{"/etc/redhat-release", "Virtuozzo Linux release 7.9 (CentOS compatible)\n"}},
       "CentOS",
       "7.9",
       "7",
       "",
       "rpm"},
      {"AlmaLinux named only in the Red Hat file",
       {{"/etc/redhat-release", "AlmaLinux release 8.10 (Cerulean Leopard)\n"}},
       "AlmaLinux",
       "8.10",
       "8",
       "",
       "rpm"},
      {"Rocky named only in the Red Hat file",
       {{"/etc/redhat-release", "Rocky Linux release 8.9 (Green Obsidian)\n"}},
       "Rocky",
       "8.9",
       "8",
       "",
       "rpm"},
      {"a derivative's own file is not refined",
       {{"/etc/rocky-release", "Rocky Linux release 9.4 (CentOS-like)\n"},
        {"/etc/redhat-release", "CentOS Linux release 7.9.2009 (Core)\n"}},
       "Rocky",
       "9.4",
       "9",
       "",
       "rpm"},
      {"the family files are probed in table order",
       {{"/etc/redhat-release", "Red Hat Enterprise Linux release 9.4 (Plow)\n"},
        {"/etc/vzlinux-release", "Virtuozzo Linux release 8.4\n"},
        {"/etc/CloudLinux-release", "CloudLinux release 8.4\n"}},
       "CloudLinux",
       "8.4",
       "8",
       "",
       "rpm"},
      {"a dangling link counts as absent",
       {{"/etc/debian_version", "", "nowhere"},
        {"/etc/redhat-release", "CentOS Linux release 7.9.2009 (Core)\n"}},
       "CentOS",
       "7.9.2009",
       "7",
       "",
       "rpm"},
      {"lsb-release as a directory falls back",
       {{"/etc/lsb-release/x", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\n"},
        {"/etc/debian_version", "10.13\n"}},
       "Debian",
       "10.13",
       "10",
       "buster",
       "deb"},
      {"lsb-release: key runs to the last '=', later lines win, values verbatim",
       {{"/etc/lsb-release",
         "DISTRIB_ID=Fedora\nDISTRIB_ID=Debian\nDISTRIB_RELEASE=x=7 \n"
         "DISTRIB_RELEASE=12 extra\nDISTRIB_CODENAME= Bookworm \nDISTRIB_CODENAME=a=b\n\nnoise\n=\n"
         "DISTRIB_CODENAME=\n"}},
       "Debian",
       "12 extra",
       "12",
       " Bookworm ",
       "deb"},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.host);
    Opsys o;
    // Nothing follows the helper here, so a failed assertion inside it needs no check and the loop
    // goes on to the next case.
    expectDetected(c, o);
  }
}

struct FailCase {
  std::string host;
  std::vector<Entry> files;
  std::string message;  // "ROOT" stands for the fixture root
  // The vendor the record still holds after the failure. An empty redhat-release leaves "RedHat",
  // so for a family file the vendor is set from the file's name before its content is understood.
  std::string vendorLeft;
};

// The sizes lie one byte past what is accepted: 40 bytes of settings plus 16 MiB + 1 - 40 of '#'
// for lsb-release, and a first line of 1 MiB + 1 digits for debian_version. Messages quote the
// offending text with escapes, so a carriage return appears as a backslash and an r; the raw
// strings spell that out. "CentOS Stream release" without a number leaves the vendor at "RedHat",
// although the line names CentOS.
TEST(Detect, Failures) {
  const FailCase cases[] = {
      {"nothing to go by", {}, "OS version file not found", ""},
      {"os-release alone identifies nothing",
       {{"/etc/os-release", kDebianOsRelease12}},
       "OS version file not found",
       ""},
      {"quoted DISTRIB_ID",
       {{"/etc/lsb-release", "DISTRIB_ID=\"Ubuntu\"\nDISTRIB_RELEASE=22.04\n"}},
       R"(unknown package type for vendor "\"Ubuntu\"")",
       "\"Ubuntu\""},
      {"line ends in a carriage return",
       {{"/etc/lsb-release", "DISTRIB_ID=Ubuntu\r\nDISTRIB_RELEASE=22.04\r\n"}},
       R"(unknown package type for vendor "Ubuntu\r")",
       "Ubuntu\r"},
      {"a vendor outside the list",
       {{"/etc/lsb-release", "DISTRIB_ID=LinuxMint\nDISTRIB_RELEASE=21.3\n"}},
       R"(unknown package type for vendor "LinuxMint")",
       "LinuxMint"},
      {"codename pair in debian_version",
       {{"/etc/debian_version", "trixie/sid\n"}},
       R"(cannot determine version scanning "trixie/sid")",
       "Debian"},
      {"empty family file",
       {{"/etc/redhat-release", ""}},
       R"(cannot determine version scanning "")",
       "RedHat"},
      {"version on the second line only",
       {{"/etc/redhat-release", "CentOS Stream release\n9\n"}},
       R"(cannot determine version scanning "CentOS Stream release")",
       "RedHat"},
      {"family file is a directory",
       {{"/etc/debian_version/x", "12.5\n"}},
       "error reading version file: read ROOT/etc/debian_version: is a directory",
       "Debian"},
      {"family file is a link to a character device",
       {{"/etc/debian_version", "", "/dev/null"}},
       "error reading version file: read ROOT/etc/debian_version: is a character device, not a "
       "regular file",
       "Debian"},
      // Read in part it would name Ubuntu 22.04, and without it Debian 12.8 would be taken.
      {"lsb-release past its bound is refused, not passed over",
       {{"/etc/lsb-release",
         "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\n" + std::string((16u << 20) + 1 - 40, '#')},
        {"/etc/debian_version", "12.8\n"}},
       "read ROOT/etc/lsb-release: larger than 16 MiB",
       ""},
      {"family file whose first line passes its bound",
       {{"/etc/debian_version", std::string((1u << 20) + 1, '1') + "\n"}},
       "error reading version file: read ROOT/etc/debian_version: first line longer than 1 MiB",
       "Debian"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.host);
    FixtureTree tree(c.files);
    Opsys o;
    Status err = o.Detect();
    // The message is read through `err` below, so an empty Status must stop here. This ASSERT
    // stands in the test body and ends the whole test, including the cases still to come.
    ASSERT_TRUE(err);
    std::string want = c.message;
    // The root has a random name and can be filled in only now. The first "ROOT" is replaced, 4
    // being its length; a message without it is compared unchanged.
    if (size_t at = want.find("ROOT"); at != std::string::npos) want.replace(at, 4, tree.root());
    EXPECT_EQ(err->message(), want);
    EXPECT_EQ(o.Vendor(), c.vendorLeft);
    // Package type and short version stay empty in each of these failures, even where a vendor is
    // left behind. A filled vendor alone is thus no sign that detection succeeded.
    EXPECT_EQ(o.PkgType(), "");
    EXPECT_EQ(o.ShortVersion(), "");
  }
}

// Calls the lsb step by itself to see errors that Detect does not pass on: with no files at all,
// Detect reports "OS version file not found" instead of the failed open shown here.
TEST(InspectLsb, ErrorsOnlySelectTheFallback) {
  {
    // The braces end the life of this tree before the next one is built, which keeps rootpath with
    // one owner at a time.
    FixtureTree tree({});
    Opsys o;
    Status err = OpsysPeer::inspectLsb(o);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(),
              "open " + tree.root() + "/etc/lsb-release: no such file or directory");
  }
  {
    // The release is left out, so the step fails, yet the vendor and codename already read stay in
    // the record. Detect goes on with the same record, which is why a codename from an incomplete
    // lsb-release survives the fallback in EdgeCases.
    FixtureTree tree(
        std::vector<Entry>{{"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_CODENAME=noble\n"}});
    Opsys o;
    Status err = OpsysPeer::inspectLsb(o);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "Vendor or version is not detected");
    EXPECT_EQ(o.Vendor(), "Ubuntu");
    EXPECT_EQ(o.Codename(), "noble");
  }
}

// "x86_64" and "aarch64" map to themselves. Among the other names here, those containing "64" are
// expected to give "x86_64" and the rest, the empty name included, "i386". The match on "aarch64"
// is exact: "aarch64_be" falls under the general rule.
TEST(InspectUname, MachineNames) {
  const struct {
    std::string machine, arch;
  } cases[] = {
      {"x86_64", "x86_64"},  {"aarch64", "aarch64"}, {"i686", "i386"},   {"i386", "i386"},
      {"ppc64le", "x86_64"}, {"s390x", "i386"},      {"armv7l", "i386"}, {"aarch64_be", "x86_64"},
      {"arm64", "x86_64"},   {"", "i386"},
  };
  for (const auto& c : cases) EXPECT_EQ(archFromMachine(c.machine), c.arch) << c.machine;
}

// Ubuntu needs major and minor, so "24.04.1" gives "24.04" and a lone "24" gives nothing. Other
// vendors get the first number, with leading letters skipped: "el8.8" gives "8". The vendor is
// compared with case, so "ubuntu" is treated like any other and "22.04" becomes "22". Text without
// a usable number yields an empty string, not an error.
TEST(GetShortVersion, Table) {
  const struct {
    std::string version, vendor, want;
  } cases[] = {
      {"12.5", "Debian", "12"},       {"el8.8", "RedHat", "8"},
      {"7.9.2009", "CentOS", "7"},    {"22.04", "Ubuntu", "22.04"},
      {"24.04.1", "Ubuntu", "24.04"}, {"24", "Ubuntu", ""},
      {"..", "Debian", ""},           {"", "Rocky", ""},
      {"v10", "Debian", "10"},        {"22.04", "ubuntu", "22"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getShortVersion(c.version, c.vendor), c.want) << c.version << " " << c.vendor;
  }
}

// Guards the condition the prefix lookup rests on. If a table held both "1" and "12", a version
// "12.5" would match the two of them, and the codename would depend on their order.
TEST(Codenames, NoKeyIsAPrefixOfAnother) {
  for (auto table : {debianCodenames, ubuntuCodenames}) {
    for (const Codename& a : table) {
      for (const Codename& b : table) {
        // Entries are told apart by address, not by key. starts_with is also true for equal
        // strings, so a key entered twice is reported as well.
        if (&a == &b) continue;
        EXPECT_FALSE(b.release.starts_with(a.release)) << a.release << " " << b.release;
      }
    }
  }
}

// Reads the getters before any detection, when they must give empty values, and then fills the
// same record.
TEST(Opsys, FreshRecordIsEmptyAndReadsThroughOsInfo) {
  Opsys o;
  EXPECT_EQ(o.Name(), "");
  EXPECT_EQ(o.Vendor(), "");
  EXPECT_EQ(o.Version(), "");
  EXPECT_EQ(o.Codename(), "");
  EXPECT_EQ(o.BuildID(), 0);

  FixtureTree tree(std::vector<Entry>{
      {"/etc/redhat-release", "Red Hat Enterprise Linux release 8.8 (Ootpa)\n"}});
  // Detect stands inside the assertion but is the step that fills the record; the checks below
  // depend on it.
  ASSERT_FALSE(o.Detect());
  // A reference to the same object, so the values found by Detect must be visible through the
  // const OsInfo interface too.
  const OsInfo& info = o;
  EXPECT_EQ(info.Vendor(), "RedHat");
  EXPECT_EQ(info.ShortVersion(), "8");
  EXPECT_EQ(info.Arch(), hostArch());
  EXPECT_EQ(info.Edition(), "");
  EXPECT_EQ(info.BuildID(), 0);
}

}  // namespace
}  // namespace kavri::osdetect
