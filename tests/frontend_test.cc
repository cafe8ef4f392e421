// The front end as users meet it: help output, the access rule for every command and
// account, the exit statuses, and the utility runners' argument vectors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <thread>

#include "kavri/commands.h"
#include "support/commands.h"
#include "support/fakehost.h"
#include "support/help_texts.h"

namespace kvrtest {
namespace {

using Help = BlackBox;
using Access = BlackBox;
using Dispatch = BlackBox;
using ExitStatus = BlackBox;
using Utilities = BlackBox;

// Output is compared whole, so one changed space or tab in a usage text fails here. No argument,
// -h and --help must all give the text of plain help, and an unknown or empty topic falls back to
// it with status 0 instead of an error. Words after a known topic are dropped, as the db row
// shows.
TEST_F(Help, Outputs) {
  FakeHost host;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, kCommonHelp},
      {{"help"}, kCommonHelp},
      {{"-h"}, kCommonHelp},
      {{"--help"}, kCommonHelp},
      {{"help", "-v"}, kCommonHelp},  // help's argument is not an alias
      {{"help", "nosuch", "more"}, kCommonHelp},
      {{"help", ""}, kCommonHelp},
      {{"help", "help"}, "Usage: kavri help \n"},
      {{"help", "ext"}, "Usage: kavri ext EXTENSION COMMAND [OPTION ...]\n"},
      {{"help", "db", "ignored"},
       "Usage: kavri db [COMMAND | SQL]\n"
       "\n"
       "Execute database specific command.\n"
       "Open MySQL console if no particular command was supplied.\n"
       "Run an SQL query if \"sql\" is provided instead of command.\n"
       "\n"
       "Additional commands:\n"
       "  tables - Show the list of existing database tables\n"
       "  dump [databases] - Show a dump of the specified Kavri database(s)\n"
       "\t\t\t\t\t (the kvr database dump is shown by default)\n"
       "  desc <table> - Show a structure of the specified database table\n"
       "  show <table> - Show content of the specified database table\n"},
      {{"help", "repair"}, kRepairHelp},
      {{"help", "installer"},
       "Usage: kavri installer [SHORTCUT | OPTION ...]\n"
       "\n"
       "Run Kavri Installer with given options or a predefined set of options via a shortcut.\n"
       "\n"
       "Available shortcuts:\n"
       "  install-all-updates - Install all available updates within current Kavri version,\n"
       "\t\t\t\t\t\tincluding updates for system components such as MySQL or PHP.\n"
       "  install-panel-updates - Install only Kavri updates. System components such as\n"
       "\t\t\t\t\t\t  MySQL and PHP will not be updated unless it is required\n"
       "\t\t\t\t\t\t  for proper Kavri functioning.\n"},
      {{"help", "bin"},
       "Usage: kavri bin UTILITY\n"
       "\n"
       "Run the specified Kavri command-line utility (e.g., domain, client).\n"
       "This applies to public CLI utilities located at /usr/local/kvr/bin directory.\n"},
      {{"help", "php"},
       "Usage: kavri php FILENAME.php\n"
       "\n"
       "Run filename.php using the Kavri PHP interpreter (kq-engine-kavrirun).\n"},
  };
  for (const auto& c : cases) {
    // help is open to everyone, even a uid without an account.
    for (uid_t uid : {kRootUid, kNoEntryUid}) {
      RunResult r = host.run(c.args, uid);
      EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args) << " uid " << uid;
      EXPECT_EQ(r.err, "") << testing::PrintToString(c.args) << " uid " << uid;
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST_F(Help, UpgradeUsageShowsTheDefaultSource) {
  FakeHost host;
  RunResult r = host.run({"help", "listupgrade"});
  EXPECT_TRUE(r.out.starts_with("Usage: kavri listupgrade [-verbose] [-debug] [--source https://"))
      << r.out;
  r = host.run({"help", "checkupgrade"});
  EXPECT_TRUE(r.out.starts_with(
      "Usage: kavri checkupgrade [VERSION] [-verbose] [-debug] [--source https://"))
      << r.out;
}

// The aspect name turns into an option: "mail" becomes --mail, followed by -help with a single
// dash, and the trailing "ignored" must not reach the utility. The utility's own output is then
// the whole answer.
TEST_F(Help, RepairAspectForwardsToTheRepairUtility) {
  FakeHost host;
  host.recorder("/usr/local/kvr/bin/repair").prints("mail aspect help\n");
  // The forward bypasses the access rule of "repair": help is open to everyone.
  RunResult r = host.run({"help", "repair", "mail", "ignored"}, kAliceUid);
  EXPECT_EQ(r.out, "mail aspect help\n");
  EXPECT_EQ(r.status, 0);
  auto recs = host.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].argv,
            (std::vector<std::string>{"/usr/local/kvr/bin/repair", "--mail", "-help"}));

  // On a host without the repair utility the same forward fails like any call of a missing
  // utility, so this is a form of help that can end with status 1.
  FakeHost bare;
  r = bare.run({"help", "repair", "web"});
  EXPECT_EQ(r.err, "unknown Kavri command-line utility: \"repair\"\n");
  EXPECT_EQ(r.status, 1);
}

// The names of the program's own table, taken by the compiler: only the texts reach this
// program, none of the handlers.
constexpr auto kProgramCommands = [] {
  // The array takes its length from the program's table, so a new command widens it without an
  // edit here. Views are enough, since the names live as long as the table does.
  std::array<std::string_view, std::size(kavri::kCommands)> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = kavri::kCommands[i].name;
  // EveryCommandAndAccount compares element by element, so both lists must be in sorted order; the
  // table itself may keep any order.
  std::sort(names.begin(), names.end());
  return names;
}();

// Who may run what. A refused command is refused before anything else happens. The rows
// must cover the program's table: a command added without its row fails here.
TEST_F(Access, EveryCommandAndAccount) {
  std::vector<std::string> program(kProgramCommands.begin(), kProgramCommands.end());
  // This stops the test at once, because the loop below walks only the rows: a command without one
  // would otherwise go unchecked while the test passed.
  ASSERT_EQ(CommandNames(), program) << "every command needs its row in tests/support/commands.h";

  const std::string refused = "error: must run as root\n";
  FakeHost host;
  // A refusal needs all three signs: the message last on standard error, status 1 and no output.
  // The message is matched at the end because failed account look-ups may log lines before it. A
  // command that fails for another reason, such as a missing argument, does not count as refused.
  auto refusedFor = [&](const std::string& cmd, uid_t uid) {
    RunResult r = host.run({cmd}, uid);
    return r.err.ends_with(refused) && r.status == 1 && r.out.empty();
  };
  // Root is never refused, and the other accounts follow from the row. With Who::Root the panel
  // account and both ordinary uids are refused, with Who::Anyone nobody is, and with any other
  // value the panel account passes while kAliceUid and kNoEntryUid are refused.
  auto check = [&](const std::string& cmd, Who who) {
    EXPECT_FALSE(refusedFor(cmd, kRootUid)) << cmd;
    EXPECT_EQ(refusedFor(cmd, kKvradmUid), who == Who::Root) << cmd;
    for (uid_t uid : {kAliceUid, kNoEntryUid}) {
      EXPECT_EQ(refusedFor(cmd, uid), who != Who::Anyone) << cmd << " uid " << uid;
    }
  };
  for (const CommandRow& row : kCommandRows) check(std::string(row.name), row.who);
  // The aliases are open as what they stand for; a name that is no command, in any case, is
  // held to the root rule.
  for (const char* alias : {"-v", "-h", "--help"}) check(alias, Who::Anyone);
  // "DB" and "Help" differ from real commands only by case, so they pin the exact match of names.
  // Root also fails with such a name, but with the unknown-command text of UnknownCommandIsQuoted,
  // which refusedFor does not take for a refusal.
  for (const char* name : {"nosuch", "DB", "Help"}) check(name, Who::Root);
  EXPECT_TRUE(host.records().empty());
}

TEST_F(Access, Diagnostics) {
  FakeHost host;
  host.recorder("/usr/local/kvr/bin/tool");

  // An account without an entry: both checks of a panel command report it.
  RunResult r = host.run({"bin", "tool"}, kNoEntryUid);
  const std::string who = "Unable to get current user info: user: unknown userid 4242\n";
  // Each logged line is a 20-character date and time plus the 59 characters of who, and the
  // closing refusal has 24, so the total is 2 * 79 + 24 = 182. It is asserted first because substr
  // throws when its start lies beyond the end of a shorter string.
  ASSERT_EQ(r.err.size(), 2 * (20 + who.size()) + 24) << r.err;
  EXPECT_EQ(r.err.substr(20, who.size()), who);
  // The second message starts after the first line and another date prefix: 20 + 59 + 20 = 99,
  // which is 40 + who.size().
  EXPECT_EQ(r.err.substr(40 + who.size(), who.size()), who);
  EXPECT_TRUE(r.err.ends_with("\nerror: must run as root\n"));
  EXPECT_EQ(r.status, 1);
  // The date prefix of the standard logger.
  EXPECT_TRUE(testing::internal::RE::PartialMatch(
      r.err.substr(0, 20), "^20[0-9][0-9]/[01][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] $"))
      << r.err;

  // A root-only command needs one look-up only.
  r = host.run({"sbin", "x"}, kNoEntryUid);
  EXPECT_EQ(r.err.size(), 20 + who.size() + 24) << r.err;

  // Without a panel account root still runs panel commands, after saying so.
  FakeHost bare;
  bare.withoutKvradm();
  bare.recorder("/usr/local/kvr/bin/tool");
  r = bare.run({"bin", "tool", "a"});
  // The first 20 characters are the time of the run and cannot be compared. Equality of the rest
  // also shows that the failed look-up was logged once and nothing followed it.
  EXPECT_EQ(r.err.substr(20), "Unable to get kvradm user info: user: unknown user kvradm\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(bare.records().size(), 1u);
  // The same failed look-up that root survives leaves kAliceUid with no way to qualify as the
  // panel account, so the command is refused after the log line.
  r = bare.run({"bin", "tool"}, kAliceUid);
  EXPECT_TRUE(r.err.ends_with(
      "Unable to get kvradm user info: user: unknown user kvradm\nerror: must run as root\n"));
}

// Names are printed in quotes with quotes, backslashes, control bytes and invalid UTF-8 escaped,
// so an escape sequence is shown instead of acting on the terminal. The bytes ff fe come out as
// the eight characters \xff\xfe, while valid two-byte letters stay as they are.
TEST_F(Dispatch, UnknownCommandIsQuoted) {
  FakeHost host;
  struct Case {
    std::string name, err;
  } cases[] = {
      {"DB", "unknown command: \"DB\"\n"},
      {"", "unknown command: \"\"\n"},
      {"a\"b\\c", "unknown command: \"a\\\"b\\\\c\"\n"},
      {"\x1b[2Jx\n", "unknown command: \"\\x1b[2Jx\\n\"\n"},
      {"\xff\xfe", "unknown command: \"\\xff\\xfe\"\n"},
      {"d\xc3\xa9j\xc3\xa0", "unknown command: \"d\xc3\xa9j\xc3\xa0\"\n"},
  };
  for (const auto& c : cases) {
    // The extra "arg" must not show up in the message. An empty name is an unknown command too,
    // unlike no argument at all, which prints the common help.
    RunResult r = host.run({c.name, "arg"});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(ExitStatus, ChildEnds) {
  FakeHost host;
  // A failing child has its status passed on and named in a line after its own messages. A child
  // ended by a signal gives 255 whatever the signal, and only the text tells them apart. Success
  // adds nothing, even when the child wrote to standard error.
  host.recorder("/usr/local/kvr/bin/three").printsErr("warning\n").exitWith(3);
  host.recorder("/usr/local/kvr/bin/killed").killSelf(SIGKILL);
  host.recorder("/usr/local/kvr/bin/termed").killSelf(SIGTERM);
  host.recorder("/usr/local/kvr/bin/fine").printsErr("noise on stderr\n").prints("out\n");
  struct Case {
    std::string tool, err;
    int status;
  } cases[] = {
      {"three", "warning\nexit status 3\n", 3},
      {"killed", "signal: killed\n", 255},
      {"termed", "signal: terminated\n", 255},
      {"fine", "noise on stderr\n", 0},
  };
  for (const auto& c : cases) {
    RunResult r = host.run({"bin", c.tool});
    EXPECT_EQ(r.err, c.err) << c.tool;
    EXPECT_EQ(r.status, c.status) << c.tool;
  }
}

TEST_F(ExitStatus, FatalSignalInTheFrontEndIsAnInternalFault) {
  FakeHost host;
  // The child has to outlive the polling below, so that the front end is still waiting for it when
  // the signal arrives.
  host.recorder("/usr/local/kvr/bin/slow").sleepMs(3000);
  RunOptions o;
  o.whileRunning = [&](pid_t pid) {
    // Wait until kavri has started its child, then fault the front end itself.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (host.records().empty() && std::chrono::steady_clock::now() < until) usleep(10000);
    kill(pid, SIGSEGV);
  };
  RunResult r = host.run({"bin", "slow"}, o);
  // Status 2 together with a message means that the front end handles the signal and exits by
  // itself; a plain death by SIGSEGV would show as a signal, which a shell reports as 128 + 11 =
  // 139.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kavri: internal fault: segmentation fault\n");
}

// Output of kavri's own that never reached standard output fails the command, as a
// filter does; a closed pipe ends it by SIGPIPE as it ends any filter.
TEST_F(ExitStatus, WriteErrorsOnStandardOutput) {
  FakeHost host;
  host.write("/usr/local/kvr/version", "18.0.59 Debian 12 240123.10\n");
  host.write("/usr/local/kvr/.revision", "r1\n");
  host.write("/etc/kavri-release", "18.0.59\n");
  host.write("/etc/debian_version", "12.5\n");
  host.write("/var/log/kavri/panel.log", "");
  host.recorder("/usr/bin/tail");
  // Each of these prints text of kavri's own. For log that is the "Log files:" line, written by
  // kavri and not by the follower, so a failed write there counts as well.
  const std::vector<std::vector<std::string>> commands = {
      {"version"}, {"help"}, {"help", "db"}, {"help", "-c", "log", ""}, {"log", "panel.log"},
  };
  struct Redirect {
    std::string name, shell, err;
  } redirects[] = {
      {"full disk", ">/dev/full", "write error: no space left on device\n"},
      {"closed", ">&-", "write error: bad file descriptor\n"},
  };
  for (const auto& cmd : commands) {
    std::string words;
    // The single quotes keep the empty last word of the help -c row as an argument of its own.
    // This works as long as no word contains a single quote.
    for (const auto& w : cmd) words += " '" + w + "'";
    for (const auto& red : redirects) {
      // The binary's path arrives as $0, and exec replaces the shell with it, so the status and
      // messages are kavri's own. Writes to /dev/full fail with "no space left", and >&- starts
      // kavri with descriptor 1 closed.
      RunResult r = host.exec(
          {"/bin/bash", "-c", "exec \"$0\"" + words + " " + red.shell, FakeHost::kavriBinary()});
      EXPECT_EQ(r.status, 1) << words << " " << red.name;
      EXPECT_EQ(r.err, red.err) << words << " " << red.name;
    }
    // The reader has gone before kavri writes: SIGPIPE, as for every filter.
    std::vector<std::string> piped = {"/usr/bin/python3", "-c",
                                      "import os, subprocess, sys\n"
                                      "r, w = os.pipe()\n"
                                      "os.close(r)\n"
                                      "p = subprocess.run(sys.argv[1:], stdout=w)\n"
                                      "print(p.returncode)\n",
                                      FakeHost::kavriBinary()};
    piped.insert(piped.end(), cmd.begin(), cmd.end());
    RunResult r = host.exec(piped);
    // Python reports a child ended by signal N as -N, and SIGPIPE is 13. Python ignores SIGPIPE
    // for itself, but subprocess restores the default action in the child, so kavri starts as it
    // would from a shell.
    EXPECT_EQ(r.out, "-13\n") << words << " " << r.err;
  }
}

TEST_F(Utilities, ArgumentVectors) {
  FakeHost host;
  host.recorder("/usr/local/kvr/bin/domain");
  host.recorder("/usr/local/kvr/bin/sub/tool");
  host.recorder("/usr/local/kvr/bin/UPPER.PHP");
  // The name exists in both directories, and its row expects the admin/sbin copy, so sbin looks
  // there first; "onlybin" covers the fallback to admin/bin.
  host.recorder("/usr/local/kvr/admin/sbin/both");
  host.recorder("/usr/local/kvr/admin/bin/both");
  host.recorder("/usr/local/kvr/admin/bin/onlybin");
  // The interpreter is a recorder too, so rows that go through PHP record the interpreter's
  // arguments and no script is run.
  host.recorder("/usr/local/kvr/admin/bin/php");
  host.write("/usr/local/kvr/bin/script.php", "<?php\n");
  // The rows show that the name reached after following every link decides: "linked" ends at
  // script.php and goes through PHP, while "named.php" ends at real-binary and is started
  // directly. The path handed over is still the one with the link in it. The suffix counts only in
  // lower case, as UPPER.PHP shows.
  host.symlink("script.php", "/usr/local/kvr/bin/linked");
  host.recorder("/usr/local/kvr/bin/real-binary");
  host.symlink("real-binary", "/usr/local/kvr/bin/named.php");
  host.symlink("linked", "/usr/local/kvr/bin/chained");  // a link to a link to script.php
  host.symlink("sub", "/usr/local/kvr/bin/subdir.php");  // links above the last element
  host.write("/usr/local/kvr/bin/scripts/run.php", "<?php\n");
  host.symlink("scripts", "/usr/local/kvr/bin/scriptdir");
  using V = std::vector<std::string>;
  struct Case {
    V args;
    V argv;
  } cases[] = {
      {{"bin", "domain", "--info", "", "x y"}, {"/usr/local/kvr/bin/domain", "--info", "", "x y"}},
      {{"bin", "sub/tool"}, {"/usr/local/kvr/bin/sub/tool"}},
      {{"bin", "./sub//tool", "a"}, {"/usr/local/kvr/bin/sub/tool", "a"}},
      {{"bin", "UPPER.PHP"}, {"/usr/local/kvr/bin/UPPER.PHP"}},
      {{"bin", "script.php", "-a"},
       {"/usr/local/kvr/admin/bin/php", "/usr/local/kvr/bin/script.php", "-a"}},
      {{"bin", "linked", "b"}, {"/usr/local/kvr/admin/bin/php", "/usr/local/kvr/bin/linked", "b"}},
      {{"bin", "named.php"}, {"/usr/local/kvr/bin/named.php"}},
      {{"bin", "chained"}, {"/usr/local/kvr/admin/bin/php", "/usr/local/kvr/bin/chained"}},
      {{"bin", "subdir.php/tool"}, {"/usr/local/kvr/bin/subdir.php/tool"}},
      {{"bin", "scriptdir/run.php"},
       {"/usr/local/kvr/admin/bin/php", "/usr/local/kvr/bin/scriptdir/run.php"}},
      {{"sbin", "both", "1"}, {"/usr/local/kvr/admin/sbin/both", "1"}},
      {{"sbin", "onlybin"}, {"/usr/local/kvr/admin/bin/onlybin"}},
      {{"php", "-r", "echo 1;"}, {"/usr/local/kvr/admin/bin/php", "-r", "echo 1;"}},
      {{"php"}, {"/usr/local/kvr/admin/bin/php"}},
  };
  for (const auto& c : cases) {
    // One host serves all rows, so records of earlier rows would break the count of one below.
    host.clearRecords();
    RunResult r = host.run(c.args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args) << r.err;
    auto recs = host.records();
    ASSERT_EQ(recs.size(), 1u) << testing::PrintToString(c.args);
    EXPECT_EQ(recs[0].argv, c.argv) << testing::PrintToString(c.args);
    EXPECT_EQ(recs[0].tty, "ppp");  // the front end's own streams, passed through
  }
}

TEST_F(Utilities, Errors) {
  FakeHost host;
  // A directory and a link without a target are reported exactly like a name that does not exist,
  // and so is an empty name. Only leaving the name out altogether gets the different "please
  // specify" message.
  host.mkdir("/usr/local/kvr/bin/adir");
  host.symlink("/nowhere", "/usr/local/kvr/bin/dangling");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"bin"}, "please specify a command\n"},
      {{"sbin"}, "please specify a command\n"},
      {{"bin", "adir"}, "unknown Kavri command-line utility: \"adir\"\n"},
      {{"bin", "dangling"}, "unknown Kavri command-line utility: \"dangling\"\n"},
      {{"bin", ""}, "unknown Kavri command-line utility: \"\"\n"},
      {{"bin", "\x01\xff"}, "unknown Kavri command-line utility: \"\\x01\\xff\"\n"},
      {{"sbin", "nosuch"}, "unknown Kavri command-line utility: \"nosuch\"\n"},
  };
  for (const auto& c : cases) {
    RunResult r = host.run(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(Utilities, ProgramsThatCannotStart) {
  KVRTEST_REQUIRE_SPAWN_ERRORS();
  FakeHost host;
  // The file exists, so the look-up accepts it and the failure comes from starting it. Without any
  // execute bit even root gets "permission denied".
  host.write("/usr/local/kvr/bin/noexec", "data", 0644);
  // The script is there but its interpreter is not, so the error names the interpreter. The php
  // row gives the same error although x.php was never created.
  host.write("/usr/local/kvr/bin/tool.php", "<?php\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"bin", "noexec"}, "fork/exec /usr/local/kvr/bin/noexec: permission denied\n"},
      // No interpreter installed.
      {{"bin", "tool.php"}, "fork/exec /usr/local/kvr/admin/bin/php: no such file or directory\n"},
      {{"php", "x.php"}, "fork/exec /usr/local/kvr/admin/bin/php: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    RunResult r = host.run(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(Utilities, PhpScriptUnderTheRealInterpreter) {
  if (access("/usr/bin/php", X_OK) != 0) GTEST_SKIP() << "php-cli is not installed";
  FakeHost host;
  host.usePhp();
  // PHP counts the script itself in $argv: with "x" the count is 2 and the exit status 0, with "x"
  // and "y" it is 3 and the status 4.
  host.write("/usr/local/kvr/bin/hello.php",
             "<?php\nforeach ($argv as $a) echo '[', $a, ']';\necho \"\\n\";\nexit(count($argv) > "
             "2 ? 4 : 0);\n");
  RunResult r = host.run({"bin", "hello.php", "x"}, kKvradmUid);
  EXPECT_EQ(r.out, "[/usr/local/kvr/bin/hello.php][x]\n");
  EXPECT_EQ(r.status, 0) << r.err;
  r = host.run({"bin", "hello.php", "x", "y"});
  EXPECT_EQ(r.err, "exit status 4\n");
  EXPECT_EQ(r.status, 4);
}

TEST_F(Utilities, TerminalIsPassedThrough) {
  FakeHost host;
  host.recorder("/usr/local/kvr/bin/tty");
  RunOptions o;
  o.pty = true;
  RunResult r = host.run({"bin", "tty"}, o);
  EXPECT_EQ(r.status, 0);
  auto recs = host.records();
  ASSERT_EQ(recs.size(), 1u);
  // One letter stands for each standard stream; with a pseudo-terminal all three read t, where
  // ArgumentVectors expects "ppp" without one.
  EXPECT_EQ(recs[0].tty, "ttt");
}

}  // namespace
}  // namespace kvrtest
