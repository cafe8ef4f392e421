// "kavri help -c WORDS...": the candidates of every command at every position, as any user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/argv.h"
#include "support/commands.h"
#include "support/fakehost.h"
#include "support/memory.h"

namespace kvrtest {
namespace {

using Completion = BlackBox;
using InstallerCompletion = BlackBox;

using Words = Argv;

// Tests install the fake installer here because this is the path kavri runs when KAVRI_INSTALLER
// is unset or empty; the path also appears inside the expected warning text.
constexpr const char* kInstaller = "/usr/local/kvr/admin/sbin/dedovevuzivev";
// The daily tests write a PHP script to this path. The completion run has to find it there by
// itself, as the test never passes the path to kavri.
constexpr const char* kScript = "/usr/local/kvr/admin/plib/DailyMaintainance/script.php";

// Built during static initialization, before any test runs, so the helpers it calls must not
// depend on globals that another source file initializes dynamically.
const std::string kAllCommands = Joined(CommandNames());
// Compared as one whole string, so the order counts as much as the words: moving one aspect breaks
// each repair row.
const std::string kAspects = "all mail web dns ftp fs db mysql installation sysusers";
// These words come before the options, and only at the first position after "installer". offered()
// strips them as an exact prefix, so a changed order fails there as well as in the direct
// comparisons.
const std::string kFixedInstallerWords =
    "install-all-updates install-panel-updates list list-all install update add remove upgrade "
    "stop version help";
// Every installer option, in the order offered (by name).
const std::vector<std::string> kAllOptions = {
    "--all-versions",
    "--check-updates",
    "--console-interface",
    "--debug",
    "--disable-browser",
    "--disable-feedback",
    "--download-retry-count",
    "--enable-feedback",
    "--enable-xml-output",
    "--help",
    "--help-options",
    "--include-components-from-class",
    "--install-component",
    "--install-everything",
    "--installation-type",
    "--no-clear",
    "--no-daemon",
    "--notify-email",
    "--override-environment",
    "--override-os-arch",
    "--override-os-name",
    "--override-os-vendor",
    "--override-os-version",
    "--print-version-of-this-binary",
    "--proxy-host",
    "--proxy-password",
    "--proxy-port",
    "--proxy-user",
    "--query-status",
    "--remove-component",
    "--remove-everything",
    "--select-product-id",
    "--select-release-current",
    "--select-release-id",
    "--select-release-latest",
    "--separate-logs",
    "--show-all-releases",
    "--show-components",
    "--show-installation-types",
    "--show-os-list",
    "--show-packages",
    "--show-releases",
    "--show-upgradable-components",
    "--skip-cleanup",
    "--skip-components-check",
    "--source",
    "--ssl-cert",
    "--target",
    "--tier",
    "--truncate-log",
    "--upgrade-installed-components",
    "--version",
    "--web-interface",
    "--with-ssl",
    "--without-ssl",
};
// The options that need no particular installer version.
const std::vector<std::string> kUnboundedOptions = {
    "--check-updates",
    "--debug",
    "--enable-xml-output",
    "--help",
    "--install-component",
    "--install-everything",
    "--no-clear",
    "--no-daemon",
    "--notify-email",
    "--override-environment",
    "--override-os-arch",
    "--override-os-name",
    "--override-os-vendor",
    "--override-os-version",
    "--proxy-host",
    "--proxy-password",
    "--proxy-port",
    "--proxy-user",
    "--query-status",
    "--select-product-id",
    "--select-release-current",
    "--select-release-id",
    "--select-release-latest",
    "--separate-logs",
    "--show-all-releases",
    "--show-components",
    "--show-os-list",
    "--show-packages",
    "--show-releases",
    "--source",
    "--target",
    "--truncate-log",
    "--version",
};

// Runs kavri the way a completing shell would, with the last word being the one under the cursor;
// {""} is an empty word and {} is no word at all. Candidates are not narrowed by what was typed:
// {"d"} still yields every command, so expected values are full lists whatever the last word
// holds.
RunResult complete(FakeHost& host, const Words& words, uid_t uid = kRootUid) {
  return host.run(Concat({"help", "-c"}, words), uid);
}

// The texts of standard logger lines ("YYYY/MM/DD HH:MM:SS text").
std::vector<std::string> logLines(const std::string& err) {
  // A '0' in the shape stands for any digit, and every other character, including the final space,
  // must match itself. The shape is 20 characters long, so the text of a good line starts at index
  // 20.
  constexpr std::string_view kShape = "0000/00/00 00:00:00 ";
  std::vector<std::string> texts;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    // The length is tested first because the loop indexes line by positions of kShape. Once dated
    // turns false the loop ends, so a short line is never read past its end.
    bool dated = line.size() >= kShape.size();
    for (size_t i = 0; dated && i < kShape.size(); ++i) {
      dated = kShape[i] == '0' ? line[i] >= '0' && line[i] <= '9' : line[i] == kShape[i];
    }
    // The check does not stop the function. A line without a date is kept whole, so the caller's
    // comparison also fails and shows the complete text.
    EXPECT_TRUE(dated) << "not a logger line: " << line;
    texts.push_back(dated ? line.substr(kShape.size()) : line);
  }
  return texts;
}

// Turns each recorded run into "program:arguments", in the order of the records, so that one
// comparison covers which program ran, how often and with what. An example is
// "/usr/local/kvr/bin/client:--list". Each record must hold at least argv[0], since the range
// starts one past it.
std::vector<std::string> argvTails(const FakeHost& host) {
  std::vector<std::string> out;
  for (const Record& r : host.records()) {
    out.push_back(r.argv[0] + ":" + Joined(Words(r.argv.begin() + 1, r.argv.end())));
  }
  return out;
}

// Covers positions whose answer needs no child process. The login rows show that a switch already
// present is not offered again, even when it is the word under the cursor: "login -support" leaves
// only "-relative-url". After "login bob" the customer position is past, so just the switches
// remain. "help repair" already gives aspects although no further word has begun, and "Log" gives
// nothing because command names are matched by case.
TEST_F(Completion, FixedCandidates) {
  struct Case {
    Words words;
    std::string want;
  } cases[] = {
      {{}, kAllCommands},
      {{""}, kAllCommands},
      {{"d"}, kAllCommands},
      {{"nosuch"}, kAllCommands},
      {{"help", ""}, Joined(CommandNames("help"))},
      {{"help", "re"}, Joined(CommandNames("help"))},
      {{"help", "repair"}, kAspects},
      {{"help", "repair", ""}, kAspects},
      {{"help", "repair", "web", "x"}, kAspects},
      {{"help", "db", ""}, ""},
      {{"help", "-c", ""}, ""},
      {{"conf", ""}, "panel.ini php.ini task-manager.yml"},
      {{"conf", "zzz"}, "panel.ini php.ini task-manager.yml"},
      {{"conf", "panel.ini", ""}, ""},
      {{"log", ""},
       "error_log access_log panel.log maillog dedovevuzivev3.log rc_actions.log "
       "task-manager.log --all"},
      {{"log", "x", "y", ""},
       "error_log access_log panel.log maillog dedovevuzivev3.log rc_actions.log "
       "task-manager.log --all"},
      {{"repair", ""}, kAspects},
      {{"repair", "web", "-"}, kAspects},
      {{"login", "-support", ""}, "-relative-url"},
      {{"login", "-relative-url", ""}, "-support"},
      {{"login", "-relative-url", "-support", ""}, ""},
      {{"login", "bob", "-support"}, "-relative-url"},
      {{"login", "bob", ""}, "-relative-url -support"},
      {{"login", "-support"}, "-relative-url"},
      {{"bin", "domain", ""}, ""},
      {{"sbin", "a", "b"}, ""},
      {{"installer", "install-all-updates", ""}, ""},
      {{"installer", "install-panel-updates", "--"}, ""},
      {{"installer", "unknown", ""}, ""},
      {{"-v", ""}, ""},
      {{"-h", ""}, ""},
      {{"--help", ""}, ""},
      {{"version", ""}, ""},
      {{"php", ""}, ""},
      {{"ext", ""}, ""},
      {{"checkupgrade", ""}, ""},
      {{"listupgrade", ""}, ""},
      {{"Log", ""}, ""},
      {{"nosuch", ""}, ""},
  };
  // The same answers are expected for root and for both other users, so completion must not depend
  // on privileges.
  for (uid_t uid : {kRootUid, kKvradmUid, kAliceUid}) {
    for (const Case& c : cases) {
      // A new host for each row keeps the records of one row from hiding or causing a failure in
      // another.
      FakeHost host;
      // Both utilities are present and would leave a record if started. Without them, the
      // empty-records check below would pass even if kavri tried to run one.
      host.recorder("/usr/local/kvr/bin/client");
      host.recorder(kInstaller);
      RunResult r = complete(host, c.words, uid);
      EXPECT_EQ(r.status, 0) << Bracketed(c.words) << " uid " << uid;
      EXPECT_EQ(r.out, c.want) << Bracketed(c.words) << " uid " << uid;
      EXPECT_EQ(r.err, "") << Bracketed(c.words) << " uid " << uid;
      EXPECT_TRUE(host.records().empty()) << Bracketed(c.words) << " uid " << uid;
    }
  }
}

// The customers listing comes first and straight from the utility; its failure is ignored.
TEST_F(Completion, LoginListsCustomers) {
  // Both users must get the same list, so asking for customers must not be limited to root.
  for (uid_t uid : {kRootUid, kAliceUid}) {
    FakeHost host;
    host.recorder("/usr/local/kvr/bin/client").onArgs("--list", "alice\nbob\n");
    RunResult r = complete(host, {"login", ""}, uid);
    EXPECT_EQ(r.status, 0);
    // The utility's output is passed on byte for byte, including its last newline, and the
    // switches follow on a line of their own. That is why newlines and spaces are mixed as
    // separators.
    EXPECT_EQ(r.out, "alice\nbob\n-relative-url -support");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(argvTails(host), Words{"/usr/local/kvr/bin/client:--list"});

    host.clearRecords();
    // Typing "al" does not drop "bob": narrowing is not done here either.
    r = complete(host, {"login", "al"}, uid);
    EXPECT_EQ(r.out, "alice\nbob\n-relative-url -support");
  }
  {
    FakeHost host;
    // Exit status 3 does not discard what was printed. This differs from the installer, whose
    // output is ignored when it fails.
    host.recorder("/usr/local/kvr/bin/client")
        .prints("carol\n")
        .printsErr("client: oops\n")
        .exitWith(3);
    RunResult r = complete(host, {"login", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "carol\n-relative-url -support");
    EXPECT_EQ(r.err, "client: oops\n");  // the child's own standard error is inherited
  }
  {
    // A client that cannot be started adds no warning, while a missing installer is logged; see
    // WarningWithoutAnInstaller.
    FakeHost host;  // no client utility at all
    RunResult r = complete(host, {"login", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-relative-url -support");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Completion, DailyTasksFromTheRealScript) {
  // The script prints task names only when its first argument is -l, so a correct list proves that
  // kavri passed it. With just that argument, $argv holds two entries, the script and -l, and the
  // exit status becomes 7, which shows that a failing status does not suppress the list.
  const std::string script =
      "<?php\n"
      "if (($argv[1] ?? '') === '-l') { echo \"cleanup\\nbackup\\nstatistics\\n\"; }\n"
      "exit(count($argv) == 2 ? 7 : 0);\n";
  // The second row completes a later position: tasks are offered again after "cleanup", and the
  // typed "b" does not narrow them.
  for (const Words& words : std::vector<Words>{{"daily", ""}, {"daily", "cleanup", "b"}}) {
    for (uid_t uid : {kRootUid, kAliceUid}) {
      FakeHost host;
      host.usePhp();
      host.write(kScript, script);
      RunResult r = complete(host, words, uid);
      EXPECT_EQ(r.status, 0) << Bracketed(words);  // the script's status 7 is ignored
      // The trailing newline stays, as the script's output is forwarded unchanged.
      EXPECT_EQ(r.out, "cleanup\nbackup\nstatistics\n") << Bracketed(words);
      EXPECT_EQ(r.err, "");
    }
  }
  // With nothing to run, the answer is empty and silent, not an error.
  FakeHost bare;  // no interpreter, no script
  RunResult r = complete(bare, {"daily", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Candidates are the plain files directly in the utility directories, sorted by name. The tree
// below holds one entry for each kind that must be kept or left out.
TEST_F(Completion, UtilityNames) {
  FakeHost host;
  host.write("/usr/local/kvr/bin/domain", "", 0755);
  host.write("/usr/local/kvr/bin/client", "", 0755);
  host.write("/usr/local/kvr/bin/.hidden", "", 0755);
  host.write("/usr/local/kvr/bin/notes.txt", "", 0644);  // a file is a file
  // Neither the directory nor the file inside it may be offered: the listing does not descend.
  host.mkdir("/usr/local/kvr/bin/subdir");
  host.write("/usr/local/kvr/bin/subdir/inner", "", 0755);
  // Links are judged by their target. "link" leads to a file and is listed, while "dangling" leads
  // nowhere and "dirlink" leads to a directory, so both are left out.
  host.symlink("/usr/local/kvr/bin/domain", "/usr/local/kvr/bin/link");
  host.symlink("/usr/local/kvr/bin/missing", "/usr/local/kvr/bin/dangling");
  host.symlink("/usr/local/kvr/bin/subdir", "/usr/local/kvr/bin/dirlink");
  // "sbin" merges admin/bin and admin/sbin. "tool" exists in both and must appear once, and "php"
  // from the first directory sorts between names found in the second, giving "dedovevuzivev php
  // tool". The "modules" directory is skipped.
  host.write("/usr/local/kvr/admin/bin/tool", "", 0755);
  host.write("/usr/local/kvr/admin/bin/php", "", 0755);
  host.write("/usr/local/kvr/admin/sbin/tool", "", 0755);
  host.write("/usr/local/kvr/admin/sbin/dedovevuzivev", "", 0755);
  host.mkdir("/usr/local/kvr/admin/sbin/modules");
  struct Case {
    Words words;
    std::string want;
  } cases[] = {
      {{"bin", ""}, ".hidden client domain link notes.txt"},
      {{"bin", "do"}, ".hidden client domain link notes.txt"},
      {{"sbin", ""}, "dedovevuzivev php tool"},
      {{"bin", "domain", ""}, ""},
  };
  for (uid_t uid : {kRootUid, kAliceUid}) {
    for (const Case& c : cases) {
      RunResult r = complete(host, c.words, uid);
      EXPECT_EQ(r.status, 0) << Bracketed(c.words);
      EXPECT_EQ(r.out, c.want) << Bracketed(c.words) << " uid " << uid;
      EXPECT_EQ(r.err, "") << Bracketed(c.words);
    }
  }
  // A host without utilities gives an empty list and no message.
  FakeHost empty;
  RunResult r = complete(empty, {"bin", ""});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------------------
// The installer's options, narrowed by the installed installer's own version.

Words offered(const std::string& out) {
  // Checks that the output opens with the fixed installer words and returns the options after
  // them. The size test comes first in the condition because std::equal would otherwise read past
  // the end of a shorter w.
  Words w = Split(out);
  Words fixed = Split(kFixedInstallerWords);
  EXPECT_TRUE(w.size() >= fixed.size() && std::equal(fixed.begin(), fixed.end(), w.begin())) << out;
  // The expectation above does not end the function, so this return keeps the iterator arithmetic
  // below within range.
  if (w.size() < fixed.size()) return {};
  // Iterator offsets are signed, hence the cast from size_t.
  return Words(w.begin() + static_cast<long>(fixed.size()), w.end());
}

// Compares whole words, so "--help-options" does not count as "--help". A substring search in the
// raw output would confuse the two.
bool has(const Words& w, const std::string& x) {
  return std::find(w.begin(), w.end(), x) != w.end();
}

TEST_F(InstallerCompletion, VersionFilter) {
  struct Case {
    std::string version;  // what the installer prints
    Words in, out;        // options that must, and must not, be offered
  } cases[] = {
      {"3.8.0\n",
       {"--source", "--web-interface", "--print-version-of-this-binary"},
       {"--show-installation-types", "--installation-type", "--skip-cleanup"}},
      {" \t3.8.1 \n",
       {"--show-installation-types", "--installation-type"},
       {"--skip-cleanup", "--show-upgradable-components"}},
      {"3.8.0.1", {"--show-installation-types", "--installation-type"}, {"--skip-cleanup"}},
      {"3.8", {"--web-interface"}, {"--show-installation-types", "--installation-type"}},
      {"3.34", {"--help-options", "--download-retry-count"}, {"--show-upgradable-components"}},
      {"3.34.0", {"--help-options"}, {"--show-upgradable-components"}},
      {"3.56", {"--show-upgradable-components"}, {}},
      {"3.15.15", {"--include-components-from-class"}, {"--download-retry-count"}},
      {"3.15.16", {"--download-retry-count"}, {}},
      {"3.1", {"--source"}, {"--upgrade-installed-components", "--web-interface"}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.recorder(kInstaller).onArgs("--print-version-of-this-binary", c.version);
    RunResult r = complete(host, {"installer", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << c.version;
    Words opts = offered(r.out);
    // The options must remain in name order after filtering, whichever of them were dropped.
    EXPECT_TRUE(std::is_sorted(opts.begin(), opts.end())) << r.out;
    for (const auto& o : c.in) EXPECT_TRUE(has(opts, o)) << c.version << " lacks " << o;
    for (const auto& o : c.out) EXPECT_FALSE(has(opts, o)) << c.version << " has " << o;
    // Holds for every row, down to version 3.1: an option listed as unbounded may not disappear
    // for an old installer.
    for (const auto& o : kUnboundedOptions) EXPECT_TRUE(has(opts, o)) << c.version << " " << o;
    // The version is asked for exactly once, not once for each option that needs it.
    EXPECT_EQ(argvTails(host), Words{std::string(kInstaller) + ":--print-version-of-this-binary"});
  }
}

// With version 99.0.0 no bound removes anything, so the whole table must come out. An option
// already typed is offered again, unlike the login switches. An empty word or a lone "-" in the
// sub-command place is not taken for a sub-command, whereas "unknown" in FixedCandidates is and
// yields nothing.
TEST_F(InstallerCompletion, EveryOptionOfARecentInstaller) {
  FakeHost host;
  host.recorder(kInstaller).onArgs("--print-version-of-this-binary", "99.0.0\n");
  for (const Words& words : std::vector<Words>{{"installer", ""},
                                               {"installer", "--install-everything", ""},
                                               {"installer", "-", ""},
                                               {"installer", "", ""},
                                               {"installer", "--debug", "--no-clear", "--"}}) {
    RunResult r = complete(host, words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Only the first position after "installer" can still take a sub-command, so only there do the
    // fixed words precede the options.
    if (words.size() == 2) {
      EXPECT_EQ(r.out, kFixedInstallerWords + " " + Joined(kAllOptions));
    } else {
      EXPECT_EQ(r.out, Joined(kAllOptions)) << Bracketed(words);
    }
  }
}

// The word after a value-taking option is its value: nothing is offered, nothing is asked.
TEST_F(InstallerCompletion, OptionValue) {
  FakeHost host;
  host.recorder(kInstaller).onArgs("--print-version-of-this-binary", "99.0.0\n");
  // "--tier" depends on the installer's version, yet it is recognized as taking a value without
  // asking for that version. "--debug" takes none, so the row containing it turns on "--source".
  for (const Words& words : std::vector<Words>{{"installer", "--select-product-id", ""},
                                               {"installer", "--debug", "--source", "ht"},
                                               {"installer", "", "--tier", ""}}) {
    RunResult r = complete(host, words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << Bracketed(words);
    EXPECT_EQ(r.err, "");
  }
  // The host is shared by all rows, so this one check after the loop covers every run.
  EXPECT_TRUE(host.records().empty());
}

TEST_F(InstallerCompletion, WarningWithoutAnInstaller) {
  KVRTEST_REQUIRE_SPAWN_ERRORS();
  FakeHost host;  // no installer
  RunResult r = complete(host, {"installer", ""});
  EXPECT_EQ(r.status, 0);
  // The fixed words need no version and survive. The options are all withheld, even the unbounded
  // ones, since filtering does not start without a version.
  EXPECT_EQ(r.out, kFixedInstallerWords);
  EXPECT_EQ(logLines(r.err),
            Words{std::string("Unable to get Kavri Installer version: fork/exec ") + kInstaller +
                  ": no such file or directory. Continue."});
}

TEST_F(InstallerCompletion, Warnings) {
  const std::string versionFailed = "Unable to get Kavri Installer version: ";
  {
    FakeHost host;
    // The printed "3.8.0" would be a usable version, but exit status 2 outweighs it and the
    // options are withheld.
    host.recorder(kInstaller).exitWith(2).prints("3.8.0\n");
    RunResult r = complete(host, {"installer", ""});
    EXPECT_EQ(r.out, kFixedInstallerWords);
    EXPECT_EQ(logLines(r.err), Words{versionFailed + "exit status 2. Continue."});
  }
  {
    FakeHost host;
    // The answer is blank once trimmed. That counts as having no version, but it is not a failure,
    // so no warning is logged.
    host.recorder(kInstaller).onArgs("--print-version-of-this-binary", " \n");
    RunResult r = complete(host, {"installer", ""});
    EXPECT_EQ(r.out, kFixedInstallerWords);  // an empty version offers nothing
    EXPECT_EQ(r.err, "");
  }
  {
    // A non-numeric part is noticed only where a comparison reaches it.
    FakeHost host;
    // The first part, 3, can be compared; "x" fails only when a bound reaches the second part.
    // Unbounded options involve no comparison and remain.
    host.recorder(kInstaller).onArgs("--print-version-of-this-binary", "3.x.0\n");
    RunResult r = complete(host, {"installer", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(offered(r.out), kUnboundedOptions);
    std::vector<std::string> lines = logLines(r.err);
    // One warning for each option with a bound: 55 options less 33 unbounded ones makes 22 lines.
    // A new option must go into kAllOptions, and also into kUnboundedOptions if it has no bound,
    // or this count is off.
    EXPECT_EQ(lines.size(), kAllOptions.size() - kUnboundedOptions.size());
    for (const auto& l : lines) EXPECT_EQ(l, "Unable to parse version \"3.x.0\". Continue.");
  }
  {
    FakeHost host;
    // The two installers give versions on either side of the bound of "--web-interface": 4.0
    // offers it and 3.1 does not. The candidates therefore show which one was asked.
    host.recorder(kInstaller).onArgs("--print-version-of-this-binary", "4.0\n");
    host.recorder("/root/other").onArgs("--print-version-of-this-binary", "3.1\n");
    host.setEnv("KAVRI_INSTALLER", "/root/other");
    RunResult r = complete(host, {"installer", ""});
    EXPECT_FALSE(has(offered(r.out), "--web-interface"));
    EXPECT_EQ(argvTails(host), Words{"/root/other:--print-version-of-this-binary"});

    host.clearRecords();
    // An empty variable counts as unset, so the default path is used again and "--web-interface"
    // returns.
    host.setEnv("KAVRI_INSTALLER", "");
    r = complete(host, {"installer", ""});
    EXPECT_TRUE(has(offered(r.out), "--web-interface"));
    EXPECT_EQ(argvTails(host), Words{std::string(kInstaller) + ":--print-version-of-this-binary"});
  }
}

// While it answers, the installer reads nothing from the user and shows nothing on the
// terminal: its standard input is the null device and its standard error is dropped.
TEST_F(InstallerCompletion, QueriesAreQuiet) {
  FakeHost host;
  // The fake reads its standard input and writes to its standard error, so an inherited descriptor
  // would show up in the record or in kavri's own output.
  host.recorder(kInstaller).prints("99.0.0\n").printsErr("installer noise\n").readStdin();
  RunOptions opts;
  opts.stdinData = "typed by the user\n";
  RunResult r = host.run({"help", "-c", "installer", ""}, opts);
  EXPECT_EQ(r.err, "");
  // Stops the test here if there is not exactly one record, because the next line indexes it.
  ASSERT_EQ(host.records().size(), 1u);
  EXPECT_EQ(host.records()[0].stdinData, "");

  // Repeats the query with kavri on a terminal, where a child that inherited descriptors could
  // reach the user directly.
  host.clearRecords();
  RunOptions pty;
  pty.pty = true;
  pty.ptyStderrPipe = true;
  r = host.run({"help", "-c", "installer", ""}, pty);
  ASSERT_EQ(host.records().size(), 1u);
  EXPECT_EQ(host.records()[0].tty, "ppp");
  EXPECT_EQ(r.out.find("noise"), std::string::npos);
}

// A sub-command's options come from the installer's own JSON answer.
TEST_F(InstallerCompletion, SubCommandOptions) {
  // The member name "flag" is matched whatever its case: "FLAG" set to false makes "--target" take
  // a value. "--all" carries both spellings, and the true one, which comes last, decides, so the
  // word after it is completed as an option. The JSON lists "--source" first, while the expected
  // candidates are sorted by name.
  const std::string json =
      R"({"--source": {"flag": false, "help": "x"}, "--target": {"FLAG": false},)"
      R"( "--dry-run": {"flag": true}, "--all": {"Flag": false, "flag": true}})";
  // The rows fix the order of questions: the sub-command's help comes first, then the version.
  // When the last word is an option's value, the help alone settles it and the version is not
  // asked. "install-all-updates" and the wrongly cased "Install" ask nothing. The verbosity value
  // is appended to "-v", so "vv" becomes "-vvv", while an unset and an empty variable both give
  // "-v".
  struct Case {
    Words words;
    std::string verbosity;  // KAVRI_INSTALLER_VERBOSITY, "-" for unset
    std::string want;
    Words asked;  // argument lines the installer saw
  } cases[] = {
      {{"installer", "install", ""},
       "-",
       "--all --dry-run --source --target",
       {"help install -c -v", "--print-version-of-this-binary"}},
      {{"installer", "install", "--dry-run", "--a"},
       "",
       "--all --dry-run --source --target",
       {"help install -c -v", "--print-version-of-this-binary"}},
      {{"installer", "install", "--all", ""},
       "vv",
       "--all --dry-run --source --target",
       {"help install -c -vvv", "--print-version-of-this-binary"}},
      {{"installer", "install", "--source", ""}, "-", "", {"help install -c -v"}},
      {{"installer", "install", "--target", "x"}, "-", "", {"help install -c -v"}},
      // The built-in table does not count for a sub-command: "--select-product-id" is
      // unknown to this JSON, so the next word is not taken as its value.
      {{"installer", "install", "--select-product-id", ""},
       "-",
       "--all --dry-run --source --target",
       {"help install -c -v", "--print-version-of-this-binary"}},
      {{"installer", "install-all-updates", ""}, "-", "", {}},
      {{"installer", "Install", ""}, "-", "", {}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.recorder(kInstaller)
        .onArgs("--print-version-of-this-binary", "3.60.2\n")
        .onArgs("help install -c -v", json)
        .onArgs("help install -c -vvv", json);
    // Leaves the variable truly unset for "-", so that case is tested apart from the empty string.
    if (c.verbosity != "-") host.setEnv("KAVRI_INSTALLER_VERBOSITY", c.verbosity);
    RunResult r = complete(host, c.words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.want) << Bracketed(c.words);
    EXPECT_EQ(r.err, "") << Bracketed(c.words);
    Words asked;
    for (const Record& rec : host.records()) {
      asked.push_back(Joined(Words(rec.argv.begin() + 1, rec.argv.end())));
    }
    // Compares the runs in order and in number, so an extra or repeated question fails too.
    EXPECT_EQ(asked, c.asked) << Bracketed(c.words);
  }
}

// Each unusable answer must end in one warning, no candidates and status 0. The rows cover an
// empty answer, text that is not JSON, an array at the top, a second value after the object, a
// "flag" that is a string, and an option that is not an object. The last row has valid JSON, but
// exit status 4 outweighs it.
TEST_F(InstallerCompletion, SubCommandFailures) {
  const std::string parseFailed = "Unable to parse Kavri Installer completion data: ";
  struct Case {
    std::string answer;
    int status;
    std::string warning;  // prefix of the one warning line
  } cases[] = {
      {"", 0, parseFailed},
      {"not json", 0, parseFailed},
      {"[]", 0, parseFailed},
      {R"({"--a": {"flag": true}} {})", 0, parseFailed},
      {R"({"--a": {"flag": "true"}})", 0, parseFailed},
      {R"({"--a": 1})", 0, parseFailed},
      {R"({"--a": {"flag": true}})", 4,
       "Unable to get Kavri Installer completion data: exit status 4. Continue."},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.recorder(kInstaller)
        .onArgs("--print-version-of-this-binary", "3.60.2\n")
        .onArgs("help list -c -v", c.answer, c.status);
    RunResult r = complete(host, {"installer", "list", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << c.answer;
    std::vector<std::string> lines = logLines(r.err);
    // Must hold before lines[0] is read; a failure here ends the test, including the remaining
    // rows.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    // Only the start and the end of the message are fixed, leaving the parser's own detail between
    // them free to change.
    EXPECT_TRUE(lines[0].starts_with(c.warning)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(". Continue.")) << lines[0];
  }
  {
    // A good answer but no version: nothing is offered.
    FakeHost host;
    // The help answer parses, but the version query exits with 1, and a sub-command's options are
    // withheld without a version just as the built-in ones are.
    host.recorder(kInstaller)
        .onArgs("--print-version-of-this-binary", "", 1)
        .onArgs("help list -c -v", R"({"--a": {"flag": true}})");
    RunResult r = complete(host, {"installer", "list", ""});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(logLines(r.err),
              Words{"Unable to get Kavri Installer version: exit status 1. Continue."});
  }
}

// A hostile installer, as deep or as wide as it likes or with names that would reach the
// completing shell as commands, neither fails the completion nor costs more than one pass:
// the warning, nothing offered, and kavri stays small and quick.
TEST_F(InstallerCompletion, HostileAnswers) {
  const std::string dir = "/usr/local/kvr/admin/sbin";
  // The answers are made by the fake installer itself, so that they need not pass through a
  // fixture file of their size.
  const std::string parseFailed = "Unable to parse Kavri Installer completion data: ";
  struct Case {
    std::string name, answer, out, warning;
  } cases[] = {
      {"16 MiB of [", "head -c 16777216 /dev/zero | tr '\\0' '['", "",
       parseFailed + "nested deeper than 32 levels. Continue."},
      {"100000 options",
       "printf '{'; seq 1 100000 | sed 's/.*/\"--o&\":{},/' | tr -d '\\n'; printf '\"--z\":{}}'",
       "", parseFailed + "more than 10000 options. Continue."},
      {"one option of 100000 members",
       "printf '{\"--a\":{'; seq 1 100000 | sed 's/.*/\"m&\":[&],/' | tr -d '\\n'; "
       "printf '\"flag\":true}}'",
       "--a", ""},
      {"names that are no word",
       "printf '{\"--ok\":{},\"--esc\\\\u001b]2;x\\\\u0007\":{},\"--new\\\\nline\":{},"
       "\"--two words\":{},\"--csi\\\\u009b\":{}}'",
       "--ok", ""},
  };
  // What an ordinary answer takes.
  FakeHost plainHost;
  // Sets the memory baseline with the same command line and a tiny answer, so the limit below
  // measures what the large answers add, not what kavri needs anyway.
  measurePlainMemory(plainHost);
  plainHost.recorder(kInstaller)
      .onArgs("--print-version-of-this-binary", "3.60.2\n")
      .onArgs("help list -c -v", R"({"--a": {"flag": true}})");
  RunResult plain = complete(plainHost, {"installer", "list", ""});
  ASSERT_EQ(plain.out, "--a");
  // A peak of zero would mean that nothing was measured and would make the later limit
  // meaningless.
  ASSERT_GT(plain.peakRssKiB, 0);
  for (const Case& c : cases) {
    FakeHost host;
    measurePlainMemory(host);
    // A shell script replaces the recorder here, and the row's command is pasted into its "help"
    // branch, so the output is generated while kavri reads it.
    host.write(kInstaller,
               "#!/bin/sh\n"
               "case \"$1\" in\n"
               "--print-version-of-this-binary) echo 3.60.2 ;;\n"
               "help) " +
                   c.answer +
                   " ;;\n"
                   "esac\n",
               0755);
    RunOptions opts;
    // Bounds a run that hangs or becomes very slow; timedOut is then reported under the row's
    // name.
    opts.timeout = std::chrono::seconds(30);
    RunResult r = host.run({"help", "-c", "installer", "list", ""}, opts);
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(logLines(r.err), c.warning.empty() ? Words{} : Words{c.warning}) << c.name;
    // The answer itself is held (up to the capture's 16 MiB); nothing grows beyond it.
    EXPECT_LT(r.peakRssKiB, plain.peakRssKiB + memoryAllowanceKiB(48 << 10)) << c.name;
  }
}

}  // namespace
}  // namespace kvrtest
