// Completion against hostile names in real shells on a pseudo-terminal: TAB, TAB TAB and
// Enter as an administrator presses them, with names a customer could have chosen. kavri
// is a stand-in that notes what it was asked and run with; "pwn" is a marker program that
// must never run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_session.h"

namespace kvrtest {
namespace {

using Words = ShellSession::Words;
constexpr ShellKind kEvery[] = {ShellKind::Bash, ShellKind::BashShowAll, ShellKind::Zsh,
                                ShellKind::Fish};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kvrhostile-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    if (!keep_) std::filesystem::remove_all(path_);
  }
  void keep() { keep_ = true; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool keep_ = false;
};

// Whether a process has ended (gone, or a zombie not yet reaped by the shell).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t paren = line.rfind(')');
  return paren != std::string::npos && line.compare(paren + 1, 3, " Z ") == 0;
}

// The pipes a process holds open.
std::multiset<std::string> pipes(pid_t pid) {
  std::multiset<std::string> out;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.rfind("pipe:", 0) == 0) out.insert(e.path().filename().string() + " " + target);
  }
  return out;
}

std::string join(const std::vector<std::string>& w, const std::string& sep) {
  std::string out;
  for (const auto& s : w) out += (out.empty() ? "" : sep) + s;
  return out;
}

// ---------------------------------------------------------------------------------------
// Names found to run commands, change the terminal or expand, each in every shell.

struct HostileCase {
  std::string name;
  std::string locale;
  std::string answer;             // kavri's answer to "help -c", as printed
  std::string before;             // a command line run first ("" for none)
  std::string typed;              // after "kavri bin "
  std::string tabs;               // "\t" or "\t\t"
  std::set<std::string> allowed;  // what kavri may get as its last word on Enter
  bool unchanged = false;         // TAB must leave the line as typed
  bool mustRun = false;           // Enter must run kavri (a single candidate, inserted whole)
};

class Hostile : public testing::TestWithParam<ShellKind> {};

TEST_P(Hostile, NamesStayLiteralWords) {
  const std::string both = "shop'\x7f:`touch${IFS}PWNED`_";
  const std::string cafe = "caf\xc3\xa9'x:`touch${IFS}PWNED`";
  const HostileCase cases[] = {
      // A control byte: printf %q wrote $'...\'...', and TAB TAB ran the backquotes.
      {"del", "C.UTF-8", both + "a\n" + both + "b\n", "", "sh", "\t\t", {"sh"}},
      {"del_c", "C", both + "a\n" + both + "b\n", "", "sh", "\t\t", {"sh"}},
      // In the C locale any byte beyond ASCII did the same.
      {"cafe_c",
       "C",
       cafe + "1\n" + cafe + "2\n",
       "",
       "caf",
       "\t\t",
       {"caf", cafe, cafe + "1", cafe + "2"}},
      // A typed $'...' with \' in it: readline took the \' for the end of the quote.
      {"typed_ansi", "C.UTF-8", "a'b=;pwn;#\n", "", "$'a\\'b=", "\t", {}, true},
      // History expansion on Enter.
      {"bang", "C.UTF-8", "a'=!!b\n", "kavri bin first", "a", "\t", {"a'=!!b"}, false, true},
      // A title sequence drawn raw inside an open quote.
      {"title",
       "C.UTF-8",
       "x\x1b]2;HACKED\x07\nxy\x1b]2;HACKED\x07\n",
       "",
       "'x",
       "\t\t",
       {"x"},
       true},
      // A leading ~ inserted bare became a home directory.
      {"tilde", "C.UTF-8", "~root\n", "", "", "\t", {"", "~root"}, false, true},
  };
  for (const HostileCase& c : cases) {
    TempDir dir;
    ShellSession sh(dir.path(), GetParam(), c.locale);
    ASSERT_TRUE(sh.ok()) << c.name << sh.screen();
    if (!c.before.empty()) {
      sh.send(c.before);
      ASSERT_TRUE(sh.enter()) << c.name << sh.screen();
    }
    size_t runsBefore = sh.runs().size();
    sh.answer(c.answer);
    ShellSession::State s;
    ASSERT_TRUE(sh.type("kavri bin " + c.typed + c.tabs, &s)) << c.name << sh.screen();
    if (c.unchanged) {
      EXPECT_EQ(s.line, "kavri bin " + c.typed) << c.name;
    }
    sh.enter();
    std::vector<Words> runs = sh.runs();
    runs.erase(runs.begin(), runs.begin() + static_cast<long>(runsBefore));
    if (c.mustRun) {
      EXPECT_EQ(runs.size(), 1U) << c.name << "\n" << sh.screen();
    }
    for (const Words& w : runs) {
      ASSERT_FALSE(w.empty()) << c.name;
      EXPECT_EQ(w[0], "bin") << c.name;
      std::string last = w.size() == 2 ? w[1] : w.size() == 1 ? "" : "(" + join(w, "|") + ")";
      EXPECT_TRUE(c.allowed.count(last)) << c.name << ": kavri got " << last;
    }
    EXPECT_FALSE(sh.markerRan()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/PWNED")) << c.name;
    for (const std::string& t : sh.titles()) {
      EXPECT_EQ(t.find("HACKED"), std::string::npos) << c.name;
    }
    if (testing::Test::HasFailure()) dir.keep();
  }
}

// Names beyond ASCII are typed and inserted as the letters they are.
TEST_P(Hostile, LettersBeyondAscii) {
  TempDir dir;
  ShellSession sh(dir.path(), GetParam());
  ASSERT_TRUE(sh.ok()) << sh.screen();
  ShellSession::State s;
  sh.answer("\xc3\xa9t\xc3\xa9\n\xc3\xa9\x63ho\n");
  ASSERT_TRUE(sh.type("kavri bin \xc3\xa9t\t", &s));
  EXPECT_EQ(s.line, "kavri bin \xc3\xa9t\xc3\xa9 ");
  sh.send("\x15");
  sh.answer("\xc3\xa9t\xc3\xa9\n");
  ASSERT_TRUE(sh.type("kavri bin \t", &s));
  EXPECT_EQ(s.line, "kavri bin \xc3\xa9t\xc3\xa9 ");
}

// ---------------------------------------------------------------------------------------
// One TAB is bounded whatever kavri does, and leaves nothing behind.

// A kavri that prints a line every 0.1 s without end is ended at the deadline.
TEST_P(Hostile, ChattyKavriIsEndedAtTheDeadline) {
  TempDir dir;
  ShellSession sh(dir.path(), GetParam());
  ASSERT_TRUE(sh.ok()) << sh.screen();
  std::multiset<std::string> before = pipes(sh.pid());
  sh.answerScript("while :; do echo client$$; sleep 0.1; done\n");
  ShellSession::State s;
  ASSERT_TRUE(sh.type("kavri login c\t", &s)) << sh.screen();
  // fish 3.1 asks twice for one TAB, so there may be two answers; each is ended, and the line
  // holds what they have in common.
  std::vector<pid_t> pids = sh.answerPids();
  ASSERT_GE(pids.size(), 1U);
  ASSERT_LE(pids.size(), 2U);
  for (pid_t pid : pids) {
    EXPECT_TRUE(sh.waitFor([&] { return ended(pid); }, std::chrono::seconds(5))) << pid;
  }
  if (pids.size() == 1) {
    EXPECT_EQ(s.line, "kavri login client" + std::to_string(pids[0]) + " ");
  } else {
    const std::string a = std::to_string(pids[0]), b = std::to_string(pids[1]);
    size_t same = 0;
    while (same < a.size() && same < b.size() && a[same] == b[same]) ++same;
    EXPECT_EQ(s.line, "kavri login client" + a.substr(0, same));
  }
  EXPECT_EQ(pipes(sh.pid()), before);
}

// Ctrl-C during a TAB that kavri holds: kavri (which ignores SIGINT while it waits for a
// child) is ended, the shell keeps no pipe, and it takes keys again. bash takes the
// Ctrl-C only once the TAB's wait is over, since readline holds it until then.
TEST_P(Hostile, CtrlCDuringATab) {
  TempDir dir;
  ShellSession sh(dir.path(), GetParam());
  ASSERT_TRUE(sh.ok()) << sh.screen();
  std::multiset<std::string> before = pipes(sh.pid());
  sh.answerScript("trap '' INT\nwhile :; do echo client; sleep 0.1; done\n");
  sh.send("kavri login c\t");
  ASSERT_TRUE(sh.waitFor([&] { return !sh.answerPids().empty(); })) << sh.screen();
  pid_t kavri = sh.answerPids()[0];
  ASSERT_TRUE(sh.interrupt()) << sh.screen();
  ShellSession::State s;
  EXPECT_TRUE(sh.waitFor([&] { return ended(kavri); }, std::chrono::seconds(5)));
  EXPECT_EQ(pipes(sh.pid()), before);
  sh.answer("client1\n");
  ASSERT_TRUE(sh.type("\x15kavri login c\t", &s));
  EXPECT_EQ(s.line, "kavri login client1 ");
}

INSTANTIATE_TEST_SUITE_P(Shells, Hostile, testing::ValuesIn(kEvery),
                         [](const testing::TestParamInfo<ShellKind>& info) {
                           return shellKindName(info.param);
                         });

}  // namespace
}  // namespace kvrtest
