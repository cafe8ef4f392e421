// The completion scripts in real shells: bash with bash-completion, and zsh's completion
// system on a pseudo-terminal. kavri is reached through a shell function that notes the
// words it was asked with and then runs the built binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/commands.h"
#include "support/fakehost.h"

namespace kvrtest {
namespace {

using Words = std::vector<std::string>;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Single-quoted for a shell script.
std::string sq(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// fish 3.3 and later can be told to read no configuration file; earlier ones (Debian 11's
// 3.1) always read them, and find only the system's with HOME and the XDG directories
// pointed at the test's own.
bool fishTakesNoConfig() {
  static const bool takes = std::system("fish --no-config -c true >/dev/null 2>&1") == 0;
  return takes;
}

class ShellTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvrshell-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    args_ = dir_ + "/args";
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir_);
  }
  // The words of the last request, one per line after the count.
  Words lastRequest() const {
    std::string all = readAll(args_);
    size_t at = all.rfind("REQUEST\n");
    if (at == std::string::npos) return {};
    std::istringstream in(all.substr(at + 8));
    std::string line;
    std::getline(in, line);
    int n = std::atoi(line.c_str());
    Words w;
    for (int i = 0; i < n && std::getline(in, line); ++i) w.push_back(line);
    return w;
  }
  std::string dir_, args_;
};

// ---------------------------------------------------------------------------------------
// bash

struct BashCase {
  Words words;  // COMP_WORDS
  int cword;
  size_t point;  // COMP_POINT into the words joined by blanks
  Words want;    // COMPREPLY
  Words asked;   // the words kavri was asked with after "help -c"
};

class BashCompletion : public ShellTest {
 protected:
  // Runs the completion function as bash would for one TAB press and returns COMPREPLY.
  Words complete(const BashCase& c, const std::string& kavriBody = "") {
    std::string line;
    for (const auto& w : c.words) line += (line.empty() ? "" : " ") + w;
    std::string words;
    for (const auto& w : c.words) words += " " + sq(w);
    std::string script =
        "source /usr/share/bash-completion/bash_completion\n"
        "source " +
        sq(FakeHost::sourceDir() + "/completions/kavri.bash") +
        "\n"
        "kavri() { printf 'REQUEST\\n%s\\n' $(($# - 2)) >>" +
        sq(args_) + "; printf '%s\\n' \"${@:3}\" >>" + sq(args_) + "; " +
        (kavriBody.empty() ? FakeHost::kavriShellCommand() + " \"$@\"" : kavriBody) + "; }\n" +
        "COMP_WORDS=(" + words + ")\n" + "COMP_CWORD=" + std::to_string(c.cword) + "\n" +
        "COMP_LINE=" + sq(line) + "\n" + "COMP_POINT=" + std::to_string(c.point) + "\n" + "cd " +
        sq(dir_) + "\n" +
        "_kavri kavri \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "printf '%s\\n' \"${#COMPREPLY[@]}\" \"${COMPREPLY[@]}\" >reply\n";
    writeFile(dir_ + "/script.bash", script);
    std::string cmd = "bash --norc --noprofile " + sq(dir_ + "/script.bash");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::istringstream in(readAll(dir_ + "/reply"));
    std::string l;
    std::getline(in, l);
    int n = std::atoi(l.c_str());
    Words reply;
    for (int i = 0; i < n && std::getline(in, l); ++i) reply.push_back(l);
    return reply;
  }
};

TEST_F(BashCompletion, AsksWithTheTypedWordsAndFilters) {
  const BashCase cases[] = {
      {{"kavri", ""}, 1, 6, CommandNames(), {""}},
      {{"kavri", "lo"}, 1, 8, {"log", "login"}, {"lo"}},
      {{"kavri", "log", "pa"}, 2, 12, {"panel.log"}, {"log", "pa"}},
      {{"kavri", "log", "--"}, 2, 12, {"--all"}, {"log", "--"}},
      {{"kavri", "log", ""},
       2,
       10,
       {"error_log", "access_log", "panel.log", "maillog", "dedovevuzivev3.log", "rc_actions.log",
        "task-manager.log", "--all"},
       {"log", ""}},
      {{"kavri", "conf", "panel.ini", ""}, 3, 21, {}, {"conf", "panel.ini", ""}},
      {{"kavri", "help", "repair", "m"}, 3, 19, {"mail", "mysql"}, {"help", "repair", "m"}},
      // The cursor inside the line: only the words up to it are sent.
      {{"kavri", "log", "pa", "maillog"}, 2, 12, {"panel.log"}, {"log", "pa"}},
      {{"kavri", "repair", "X"}, 2, 14, {}, {"repair", "X"}},
  };
  for (const BashCase& c : cases) {
    Words reply = complete(c);
    EXPECT_EQ(reply, c.want) << c.words[c.cword];
    EXPECT_EQ(lastRequest(), c.asked) << c.words[c.cword];
  }
}

// Candidates are words, never code or patterns: each is split off as it was answered and
// goes into COMPREPLY quoted, since bash inserts COMPREPLY as it is.
TEST_F(BashCompletion, CandidatesAreNotExpanded) {
  std::string pwned = dir_ + "/pwned";
  writeFile(dir_ + "/decoy", "");
  BashCase c{{"kavri", "bin", ""}, 2, 10, {}, {}};
  Words reply = complete(c, "printf '%s' " + sq("$(touch " + pwned + ") * ~ $HOME\n${x:-y} `id`"));
  EXPECT_EQ(reply, (Words{"\\$\\(touch", pwned + "\\)", "\\*", "\\~", "\\$HOME", "\\$\\{x\\:-y\\}",
                          "\\`id\\`"}));
  EXPECT_NE(access(pwned.c_str(), F_OK), 0);
}

// ---------------------------------------------------------------------------------------
// Interactive shells on a pseudo-terminal. kavri is a shell function there: asked with
// "help -c", it notes the words and answers from the file "answer" when the test wrote one
// (a piece of shell code) or else runs the built binary; run otherwise, it notes its words
// as they arrived. Ctrl-T notes the edited line and clears it, so nothing is run by it.

enum class Shell { Bash, Zsh, Fish };

class PtyShell : public ShellTest {
 protected:
  void start(Shell shell) {
    shell_ = shell;
    out_ = dir_ + "/buffers";
    runs_ = dir_ + "/runs";
    const std::string src = FakeHost::sourceDir() + "/completions";
    const std::string bin = FakeHost::kavriShellCommand();
    std::vector<std::string> argv;
    if (shell == Shell::Bash) {
      writeFile(dir_ + "/rc",
                "PS1='$ '\n"
                "bind 'set bell-style none'\n"
                "source /usr/share/bash-completion/bash_completion\n"
                "source " +
                    sq(src + "/kavri.bash") +
                    "\n"
                    "kavri() {\n"
                    "  if [[ $1 == help && $2 == -c ]]; then\n"
                    "    printf 'REQUEST\\n%s\\n' $(($# - 2)) >>" +
                    sq(args_) +
                    "\n"
                    "    printf '%s\\n' \"${@:3}\" >>" +
                    sq(args_) +
                    "\n"
                    "    if [[ -f answer ]]; then . ./answer; else " +
                    bin +
                    " \"$@\"; fi\n"
                    "  else\n"
                    "    printf 'RUN\\n%s\\n' $# >>" +
                    sq(runs_) +
                    "\n"
                    "    printf '%s\\n' \"$@\" >>" +
                    sq(runs_) +
                    "\n"
                    "  fi\n"
                    "}\n"
                    "kvr_dump() { printf '<%s>\\n' \"$READLINE_LINE\" >>" +
                    sq(out_) +
                    "; READLINE_LINE=; READLINE_POINT=0; }\n"
                    "bind -x '\"\\C-t\": kvr_dump'\n");
      argv = {"bash", "--noprofile", "--rcfile", dir_ + "/rc", "-i"};
    } else if (shell == Shell::Zsh) {
      writeFile(dir_ + "/.zshrc",
                "PROMPT='%% '\n"
                "unsetopt beep\n"
                "fpath=(" +
                    sq(src) +
                    " $fpath)\n"
                    "autoload -Uz compinit && compinit -u -d " +
                    sq(dir_ + "/zcompdump") +
                    "\n"
                    "kavri() {\n"
                    "  if [[ $1 == help && $2 == -c ]]; then\n"
                    "    print -rl -- REQUEST $(($# - 2)) \"${@:3}\" >>" +
                    sq(args_) +
                    "\n"
                    "    if [[ -f answer ]]; then . ./answer; else " +
                    bin +
                    " \"$@\"; fi\n"
                    "  else\n"
                    "    print -rl -- RUN $# \"$@\" >>" +
                    sq(runs_) +
                    "\n"
                    "  fi\n"
                    "}\n"
                    "kvr-dump() { print -r -- \"<$BUFFER>\" >>" +
                    sq(out_) +
                    "; BUFFER= }\n"
                    "zle -N kvr-dump\n"
                    "bindkey '^T' kvr-dump\n");
      argv = {"zsh", "-i"};
    } else {
      // fish's script has bash read kavri's answer, so kavri is a program on PATH here.
      std::filesystem::create_directory(dir_ + "/bin");
      writeFile(dir_ + "/bin/kavri",
                "#!/bin/sh\n"
                "if [ \"$1\" = help ] && [ \"$2\" = -c ]; then\n"
                "  shift 2\n"
                "  { echo REQUEST; echo $#; printf '%s\\n' \"$@\"; } >>" +
                    sq(args_) +
                    "\n"
                    "  if [ -f " +
                    sq(dir_ + "/answer") + " ]; then . " + sq(dir_ + "/answer") + "; else exec " +
                    bin +
                    " help -c \"$@\"; fi\n"
                    "else\n"
                    "  { echo RUN; echo $#; printf '%s\\n' \"$@\"; } >>" +
                    sq(runs_) +
                    "\n"
                    "fi\n");
      chmod((dir_ + "/bin/kavri").c_str(), 0755);
      // No name here holds a "c": fish 4 offers file names that merely contain the typed
      // letters, and "kavri login c" must find none.
      writeFile(dir_ + "/init.fish", "set -gx PATH " + sq(dir_ + "/bin") +
                                         " $PATH\n"
                                         "function fish_prompt; echo -n '> '; end\n"
                                         "set -g fish_greeting\n"
                                         "source " +
                                         sq(src + "/kavri.fish") +
                                         "\n"
                                         "function kvr_dump; printf '<%s>\\n' (commandline) >>" +
                                         sq(out_) +
                                         "; commandline ''; end\n"
                                         "bind \\ct kvr_dump\n");
      argv = {"fish", "-i", "-C", "source " + dir_ + "/init.fish"};
      if (fishTakesNoConfig()) argv.insert(argv.begin() + 1, "--no-config");
    }

    struct winsize ws {};
    ws.ws_row = 40;
    ws.ws_col = 200;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      setenv("ZDOTDIR", dir_.c_str(), 1);
      setenv("TERM", "xterm", 1);
      setenv("HOME", dir_.c_str(), 1);
      setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
      setenv("XDG_DATA_HOME", dir_.c_str(), 1);
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execvp(cargv[0], cargv.data());
      _exit(127);
    }
    // The shell is ready once it has run the dump key.
    edit("");
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // What the answers left running.
    std::istringstream pids(readAll(dir_ + "/pids"));
    for (pid_t p; pids >> p;) kill(p, SIGKILL);
    if (master_ >= 0) close(master_);
    ShellTest::TearDown();
  }

  // The answer kavri gives to "help -c": shell code, run by the shell at hand (sh for fish).
  void answer(const std::string& code) { writeFile(dir_ + "/answer", code + "\n"); }

  // Types keys, then Ctrl-T, and returns the edited line as the shell held it.
  std::string edit(const std::string& keys) {
    size_t before = readAll(out_).size();
    send(keys);
    // Let completion finish before the dump key arrives.
    pump(std::chrono::milliseconds(300));
    send("\x14");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string all = readAll(out_);
      size_t end = all.find(">\n", before);
      if (all.size() > before && end != std::string::npos) {
        return all.substr(before + 1, end - before - 1);
      }
      pump(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the shell did not answer; terminal:\n" << screen_;
    return "";
  }

  // Types keys and Enter, and returns the words kavri was run with.
  Words run(const std::string& keys) {
    size_t before = readAll(runs_).size();
    send(keys);
    pump(std::chrono::milliseconds(300));
    send("\r");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string all = readAll(runs_);
      if (all.size() > before) {
        pump(std::chrono::milliseconds(100));
        std::istringstream in(readAll(runs_).substr(before));
        std::string line;
        std::getline(in, line);
        std::getline(in, line);
        int n = std::atoi(line.c_str());
        Words w;
        for (int i = 0; i < n && std::getline(in, line); ++i) w.push_back(line);
        return w;
      }
      pump(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "kavri was not run; terminal:\n" << screen_;
    send("\x03");
    return {};
  }

  Shell shell_ = Shell::Bash;

 private:
  void send(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Drains the terminal so that the shell never blocks on output.
  void pump(std::chrono::milliseconds d) {
    auto deadline = std::chrono::steady_clock::now() + d;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;
      screen_.append(buf, static_cast<size_t>(n));
    }
  }
  int master_ = -1;
  pid_t pid_ = -1;
  std::string out_, runs_, screen_;
};

class ZshCompletion : public PtyShell {
 protected:
  void SetUp() override {
    PtyShell::SetUp();
    start(Shell::Zsh);
  }
};

TEST_F(ZshCompletion, CompletesFromKavri) {
  struct Case {
    std::string keys;
    std::string line;  // the edited line after TAB
    Words asked;
  } cases[] = {
      {"kavri log pa\t", "kavri log panel.log ", {"log", "pa"}},
      {"kavri rep\t", "kavri repair ", {"rep"}},
      {"kavri lo\t", "kavri log", {"lo"}},  // log and login share "log"
      {"kavri help repair my\t", "kavri help repair mysql ", {"help", "repair", "my"}},
      {"kavri conf t\t", "kavri conf task-manager.yml ", {"conf", "t"}},
      {"kavri conf panel.ini \t", "kavri conf panel.ini ", {"conf", "panel.ini", ""}},
      {"kavri log --a\t", "kavri log --all ", {"log", "--a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit(c.keys), c.line) << c.keys;
    EXPECT_EQ(lastRequest(), c.asked) << c.keys;
  }
}

// ---------------------------------------------------------------------------------------
// What every shell must do alike

class EveryShell : public PtyShell, public testing::WithParamInterface<Shell> {
 protected:
  void SetUp() override {
    PtyShell::SetUp();
    start(GetParam());
  }
  bool pwned() const { return access((dir_ + "/pwned").c_str(), F_OK) == 0; }
};

// A candidate is one literal word: TAB and Enter hand it to kavri as it was answered, and
// nothing in it is run, expanded or globbed, whatever the word typed so far looks like.
// Where a shell cannot be sure of that it offers nothing, and the line stays as typed.
TEST_P(EveryShell, CandidatesAreInsertedAsLiteralWords) {
  writeFile(dir_ + "/sa", "");
  writeFile(dir_ + "/sb", "");
  const std::vector<Shell> every{Shell::Bash, Shell::Zsh, Shell::Fish};
  struct Case {
    std::string typed;      // after "kavri db show "
    std::string candidate;  // kavri's only answer
    Words asked;            // the words after "help -c"
    std::vector<Shell> refusing = {};
  } cases[] = {
      {"x", "x;touch${IFS}pwned", {"db", "show", "x"}},
      {"z", "z$(touch${IFS}pwned)", {"db", "show", "z"}},
      {"q", "q`touch${IFS}pwned`", {"db", "show", "q"}},
      {"s", "s*", {"db", "show", "s"}},
      {"i", "it's\"x\"", {"db", "show", "i"}},
      {"-", "-rf", {"db", "show", "-"}},
      {"a", "a!b&c|d>e", {"db", "show", "a"}},
      // The word typed so far is quoted or escaped: kavri is asked with its value, and the
      // candidate continues it in the same quoting, where bash can do so without an escape.
      {"'x", "x;touch${IFS}pwned", {"db", "show", "x"}},
      {"'i", "it's", {"db", "show", "i"}, {Shell::Bash}},
      {"x'", "x'y'", {"db", "show", "x"}, {Shell::Bash}},
      {"\"z", "z$(touch${IFS}pwned)!`x`\"", {"db", "show", "z"}, {Shell::Bash}},
      {"$'z", "z'$(touch${IFS}pwned)\\", {}, every},
      {"x\\;", "x;touch${IFS}pwned", {"db", "show", "x;"}},
      {"x';'t", "x;touch${IFS}pwned", {"db", "show", "x;t"}},
      // Readline replaces only what follows the last "=" or ":".
      {"--to=a:b", "--to=a:b;touch${IFS}pwned", {"db", "show", "--to=a:b"}},
  };
  for (const Case& c : cases) {
    answer("printf '%s\\n' " + sq(c.candidate));
    bool refused = std::find(c.refusing.begin(), c.refusing.end(), shell_) != c.refusing.end();
    if (refused) {
      EXPECT_EQ(edit("kavri db show " + c.typed + "\t"), "kavri db show " + c.typed) << c.typed;
    } else {
      EXPECT_EQ(run("kavri db show " + c.typed + "\t"), (Words{"db", "show", c.candidate}))
          << c.typed;
      EXPECT_EQ(lastRequest(), c.asked) << c.typed;
    }
    EXPECT_FALSE(pwned()) << c.typed;
  }
}

// Where kavri has no candidate, and after a redirection, a file name may stand; where it has
// some, they alone are offered. kavri is the built binary here.
TEST_P(EveryShell, FileNamesWhereKavriHasNone) {
  std::filesystem::create_directory(dir_ + "/sub dir");
  writeFile(dir_ + "/sub dir/client.php", "");
  writeFile(dir_ + "/adm-trace.sql", "");
  writeFile(dir_ + "/panel-notes", "");
  writeFile(dir_ + "/kfile", "");
  struct Case {
    std::string keys;
    std::string line;  // the edited line after TAB
  } cases[] = {
      {"kavri php sub\\ dir/cl\t", "kavri php sub\\ dir/client.php "},
      {"kavri db dump > adm-tr\t", "kavri db dump > adm-trace.sql "},
      {"kavri db dump >adm-tr\t", "kavri db dump >adm-trace.sql "},
      // "panel-notes" is no log file, "kfile" no aspect.
      {"kavri log pa\t", "kavri log panel.log "},
      {"kavri repair k\t", "kavri repair k"},
  };
  for (const Case& c : cases) EXPECT_EQ(edit(c.keys), c.line) << c.keys;

  // A redirection and its target are not kavri's words.
  EXPECT_EQ(edit("kavri 2>/dev/null log pa\t"), "kavri 2>/dev/null log panel.log ");
  EXPECT_EQ(lastRequest(), (Words{"log", "pa"}));
}

// kavri's answer is read for a bounded time and up to a bounded size: a listing without end,
// a stuck program, or a child left holding kavri's output cannot hold the shell.
TEST_P(EveryShell, BoundedWait) {
  struct Case {
    std::string code;  // how kavri answers
    std::string line;  // the line after "kavri login c" and TAB
  } cases[] = {
      // The answer is cut, and what was read is offered.
      {"while :; do printf 'client%s\\n' aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa; done",
       "kavri login clientaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa "},
      // kavri answered and left; its child keeps the output open.
      {"echo client1; sleep 60 & echo $! >>pids", "kavri login client1 "},
      // Nothing ever comes; files are no candidates of "login" either.
      {"sleep 60 & echo $! >>pids; wait", "kavri login c"},
  };
  for (const Case& c : cases) {
    answer(c.code);
    EXPECT_EQ(edit("kavri login c\t"), c.line) << c.code;
  }
  // Still responsive after all that.
  answer("echo client2");
  EXPECT_EQ(edit("kavri login c\t"), "kavri login client2 ");
}

std::string shellName(const testing::TestParamInfo<Shell>& info) {
  switch (info.param) {
    case Shell::Bash:
      return "bash";
    case Shell::Zsh:
      return "zsh";
    case Shell::Fish:
      return "fish";
  }
  return "";
}

// fish has bash read kavri's answer with a copy of the bash script's functions, escaped
// for fish's single quotes; the copy is the same code.
TEST(CompletionScripts, FishReadsWithTheBashFunctions) {
  const std::string dir = FakeHost::sourceDir() + "/completions/";
  const std::string bash = readAll(dir + "kavri.bash");
  const std::string fish = readAll(dir + "kavri.fish");
  auto function = [&](const std::string& name) {
    size_t at = bash.find("\n" + name + "()\n{");
    size_t from = bash.rfind("\n\n", at) + 2;
    return bash.substr(from, bash.find("\n}\n", at) + 3 - from);
  };
  const std::string open = "set -g __kavri_helper '";
  size_t from = fish.find(open);
  ASSERT_NE(from, std::string::npos);
  from += open.size();
  std::string copy;
  for (size_t i = from; i < fish.size() && fish[i] != '\''; ++i) {
    if (fish[i] == '\\' && (fish[i + 1] == '\\' || fish[i + 1] == '\'')) ++i;
    copy += fish[i];
  }
  const std::string want = function("_kavri_ask") + "\n" + function("_kavri_words");
  EXPECT_EQ(copy.substr(0, want.size()), want);
}

INSTANTIATE_TEST_SUITE_P(Shells, EveryShell, testing::Values(Shell::Bash, Shell::Zsh, Shell::Fish),
                         shellName);

}  // namespace
}  // namespace kvrtest
