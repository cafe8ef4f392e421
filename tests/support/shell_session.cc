#include "support/shell_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/fakehost.h"

namespace kvrtest {
namespace {

// A file that cannot be opened reads as empty, so a log nothing has been appended to yet counts as
// having no records.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

// Single-quoted for sh, bash, zsh and fish alike (no backslash or quote inside).
std::string sq(const std::string& s) { return "'" + s + "'"; }

// Only text ended by NUL makes a field: "a\0b" gives just "a". A record caught halfway through
// being written therefore does not show its unfinished last field.
std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

// Records written as a count and that many fields, each ended by NUL.
std::vector<ShellSession::Words> records(const std::string& path) {
  // The fields "2", "a", "b", "0" become {a, b} and an empty record. When the file ends before the
  // count is met, the record holds the words that are there.
  std::vector<std::string> f = fields(slurp(path));
  std::vector<ShellSession::Words> out;
  for (size_t i = 0; i < f.size();) {
    size_t n = std::strtoul(f[i].c_str(), nullptr, 10);
    ++i;
    ShellSession::Words w;
    for (size_t k = 0; k < n && i < f.size(); ++k, ++i) w.push_back(f[i]);
    out.push_back(w);
  }
  return out;
}

// The static runs fish once per process and keeps the answer; any result but exit status 0 means
// the option is not used.
bool fishTakesNoConfig() {
  static const bool takes = std::system("fish --no-config -c true >/dev/null 2>&1") == 0;
  return takes;
}

}  // namespace

std::string shellKindName(ShellKind kind) {
  switch (kind) {
    case ShellKind::Bash:
      return "bash";
    case ShellKind::BashShowAll:
      return "bash_showall";
    case ShellKind::Zsh:
      return "zsh";
    case ShellKind::Fish:
      return "fish";
  }
  return "";
}

namespace {

// The stand-in kavri, which records what the shell asks and runs, and the marker program
// that no line may ever run.
void writeStandIns(const std::string& dir) {
  // A call starting with "help -c" is a completion request and anything else is a run. The request
  // and the process id are logged before the answer is given, so a test can see a request whose
  // answer script is still running. The shift leaves the words after "help -c" as the positional
  // parameters that answer.sh sees. printf repeats its format for each argument, which puts the
  // count first and a NUL after each word.
  spit(dir + "/bin/kavri",
       "#!/bin/sh\n"
       "d=" +
           sq(dir) +
           "\n"
           "if [ \"$1\" = help ] && [ \"$2\" = -c ]; then\n"
           "  shift 2\n"
           "  printf '%s\\0' \"$#\" \"$@\" >>\"$d/requests\"\n"
           "  echo $$ >>\"$d/pids\"\n"
           "  if [ -f \"$d/answer.sh\" ]; then . \"$d/answer.sh\"; else cat \"$d/answer\"; fi\n"
           "else\n"
           "  printf '%s\\0' \"$#\" \"$@\" >>\"$d/runs\"\n"
           "fi\n",
       0755);
  spit(dir + "/bin/pwn", "#!/bin/sh\necho ran >>" + sq(dir + "/marker") + "\n", 0755);
  // Gives cat a file to read until a test sets an answer.
  spit(dir + "/answer", "");
}

// Each shell's start-up file, with the keys the tests press to read the line (^T) and to
// wait for the shell (^]); the shell's command line is returned.
std::vector<std::string> startBash(const std::string& dir, const std::string& src, bool showAll,
                                   const std::string& dumps, const std::string& syncs) {
  // PROMPT_COMMAND runs before a primary prompt but not before the PS2 continuation prompt, so
  // kvr_done stands still while bash waits for the rest of a command. enter() relies on that.
  // READLINE_LINE is set because the dump runs through bind -x.
  spit(dir + "/rc",
       "PS1='$ '\nPS2='> '\n"
       "PROMPT_COMMAND='kvr_done=$((kvr_done+1))'\n"
       "HISTFILE=" +
           sq(dir + "/history") +
           "\n"
           "bind 'set bell-style none'\n"
           // Long listings (command names after a backquote) neither ask nor page.
           "bind 'set completion-query-items 0'\nbind 'set page-completions off'\n" +
           (showAll ? "bind 'set show-all-if-ambiguous on'\n" : "") +
           "source /usr/share/bash-completion/bash_completion\n"
           "source " +
           sq(src + "/kavri.bash") +
           "\n"
           "kvr_dump() { printf '%s\\0%s\\0' \"$kvr_done\" \"$READLINE_LINE\" >>" +
           dumps +
           "; }\n"
           "bind -x '\"\\C-t\": kvr_dump'\n"
           "bind -x '\"\\C-]\": echo >>" +
           syncs + "'\n");
  return {"bash", "--noprofile", "--rcfile", dir + "/rc", "-i"};
}

std::vector<std::string> startZsh(const std::string& dir, const std::string& src,
                                  const std::string& dumps, const std::string& syncs) {
  // precmd, like bash's PROMPT_COMMAND, is not run for a continuation prompt. compinit -u keeps
  // zsh from stopping to ask about insecure folders, and the high LISTMAX from asking before a
  // long listing; either question would swallow the test's keys.
  spit(dir + "/.zshrc",
       "PROMPT='%% '\nPROMPT2='> '\n"
       "precmd() { (( kvr_done++ )) }\n"
       "unsetopt beep\nLISTMAX=100000\n"
       "fpath=(" +
           sq(src) +
           " $fpath)\n"
           "autoload -Uz compinit && compinit -u -d " +
           sq(dir + "/zcompdump") +
           "\n"
           "kvr-dump() { print -rn -- \"$kvr_done\"$'\\0'\"$BUFFER\"$'\\0' >>" +
           dumps +
           " }\n"
           "zle -N kvr-dump\n"
           "bindkey '^T' kvr-dump\n"
           "kvr-sync() { echo >>" +
           syncs +
           " }\n"
           "zle -N kvr-sync\n"
           "bindkey '^]' kvr-sync\n");
  // No path is needed here: startOnPty sets ZDOTDIR to the folder that holds .zshrc.
  return {"zsh", "-i"};
}

std::vector<std::string> startFish(const std::string& dir, const std::string& src,
                                   const std::string& dumps, const std::string& syncs) {
  // The count rises on fish_postexec, after a command line has run. string collect keeps a line
  // with line feeds in one piece, and the separate printf adds the NUL that ends the field.
  spit(dir + "/init.fish",
       "set -gx PATH " + sq(dir + "/bin") +
           " $PATH\n"
           "function fish_prompt; echo -n '> '; end\n"
           "set -g fish_greeting\n"
           "set -g kvr_done 1\n"
           "function kvr_count --on-event fish_postexec; set -g kvr_done (math $kvr_done + 1); "
           "end\n"
           "source " +
           sq(src + "/kavri.fish") +
           "\n"
           "function kvr_dump\n"
           "  begin; printf '%s\\0' $kvr_done; commandline | string collect; printf '\\0'; end "
           ">>" +
           dumps +
           "\n"
           "end\n"
           "bind \\ct kvr_dump\n"
           // Ctrl-C may only close the pager; what is left of the line goes here.
           "function kvr_sync; commandline ''; echo >>" +
           syncs +
           "; end\n"
           "bind \\c] kvr_sync\n");
  std::vector<std::string> argv = {"fish", "-i", "-C", "source " + dir + "/init.fish"};
  if (fishTakesNoConfig()) argv.insert(argv.begin() + 1, "--no-config");
  return argv;
}

// The shell on a new terminal of 50 by 200, in its own folder and locale.
pid_t startOnPty(const std::string& dir, std::vector<std::string> shell, const std::string& locale,
                 int* master) {
  // A fixed size keeps the layout of listings independent of the terminal the tests run in.
  struct winsize ws {};
  ws.ws_row = 50;
  ws.ws_col = 200;
  pid_t pid = forkpty(master, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::string path = dir + "/bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    setenv("ZDOTDIR", dir.c_str(), 1);
    setenv("TERM", "xterm", 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setenv("LANG", locale.c_str(), 1);
    setenv("LC_ALL", locale.c_str(), 1);
    unsetenv("PROMPT_COMMAND");
    // The pointers refer to the strings in shell, this function's own copy, which stays alive
    // until execvp; the list must end with a null pointer.
    std::vector<char*> cargv;
    for (std::string& a : shell) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    // The parent still gets a valid pid when the shell cannot be executed; the failure shows when
    // the constructor's type() gets no answer.
    _exit(127);
  }
  return pid;
}

}  // namespace

ShellSession::ShellSession(std::string dir, ShellKind kind, std::string locale)
    : dir_(std::move(dir)), kind_(kind) {
  const std::string src = FakeHost::sourceDir() + "/completions";
  // Creates one level only, so the session's folder must exist already.
  mkdir((dir_ + "/bin").c_str(), 0755);
  writeStandIns(dir_);
  const std::string dumps = sq(dir_ + "/dumps");
  const std::string syncs = sq(dir_ + "/syncs");
  std::vector<std::string> argv =
      kind == ShellKind::Zsh ? startZsh(dir_, src, dumps, syncs)
      : kind == ShellKind::Fish
          ? startFish(dir_, src, dumps, syncs)
          : startBash(dir_, src, kind == ShellKind::BashShowAll, dumps, syncs);
  pid_ = startOnPty(dir_, argv, locale, &master_);
  if (pid_ < 0) return;
  // An empty type() is the start-up check: the dump key is answered only once the shell has read
  // its start-up file and taken up the binding.
  State s;
  ok_ = type("", &s);
}

ShellSession::~ShellSession() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Answer scripts may outlive the shell. They are the shell's descendants, not children of this
  // process, so they are killed by recorded id and not waited for.
  for (pid_t p : answerPids()) kill(p, SIGKILL);
  if (master_ >= 0) close(master_);
}

// A write may take only part of the keys, so the rest is sent in turn. An error is not reported
// here; the caller notices it as a missing answer.
void ShellSession::send(const std::string& keys) {
  size_t at = 0;
  while (at < keys.size()) {
    ssize_t n = write(master_, keys.data() + at, keys.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// Output has to be read even when no test looks at it: a shell whose terminal buffer is full would
// block and never handle its keys.
void ShellSession::pump(std::chrono::milliseconds d) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(d.count())) <= 0) return;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n > 0) screen_.append(buf, static_cast<size_t>(n));
}

bool ShellSession::type(const std::string& keys, State* state) {
  const std::string path = dir_ + "/dumps";
  // Each dump adds two fields, the count and the line. With 4 fields before, the answer is
  // complete at 6 and lies in f[4] and f[5].
  size_t before = fields(slurp(path)).size();
  send(keys);
  // Ctrl-T, the dump key. It follows the keys in the same stream, so the shell handles it after
  // them.
  send("\x14");
  std::vector<std::string> f;
  bool answered = waitFor([&] {
    f = fields(slurp(path));
    return f.size() >= before + 2;
  });
  if (!answered) return false;
  state->done = std::strtol(f[before].c_str(), nullptr, 10);
  state->line = f[before + 1];
  // fish before 3.2 keeps the line feed commandline ends with.
  if (kind_ == ShellKind::Fish && !state->line.empty() && state->line.back() == '\n') {
    state->line.pop_back();
  }
  return true;
}

bool ShellSession::interrupt() {
  send("\x03");
  // The terminal drops what was typed with Ctrl-C, so the sync key is sent until the shell
  // has taken one.
  const std::string path = dir_ + "/syncs";
  size_t before = slurp(path).size();
  // At most 100 tries of 300 ms, about 30 seconds. Surplus sync keys only lengthen the file, and
  // any growth counts as success.
  for (int i = 0; i < 100; ++i) {
    send("\x1d");
    if (waitFor([&] { return slurp(path).size() > before; }, std::chrono::milliseconds(300))) {
      return true;
    }
  }
  return false;
}

bool ShellSession::enter() {
  State before, after;
  if (!type("", &before)) return false;
  if (!type("\r", &after)) return false;
  // If the count was 3 and is now 4, the line ran; if it is still 3, the shell is showing a
  // continuation prompt.
  if (after.done > before.done) return true;
  // The shell wants more: drop the line.
  interrupt();
  return false;
}

void ShellSession::answer(const std::string& bytes) {
  unlink((dir_ + "/answer.sh").c_str());
  spit(dir_ + "/answer", bytes);
}

void ShellSession::answerScript(const std::string& code) { spit(dir_ + "/answer.sh", code); }

std::vector<ShellSession::Words> ShellSession::requests() const {
  return records(dir_ + "/requests");
}

std::vector<ShellSession::Words> ShellSession::runs() const { return records(dir_ + "/runs"); }

std::vector<pid_t> ShellSession::answerPids() const {
  std::istringstream in(slurp(dir_ + "/pids"));
  std::vector<pid_t> out;
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

bool ShellSession::markerRan() const { return access((dir_ + "/marker").c_str(), F_OK) == 0; }

std::vector<std::string> ShellSession::titles() const {
  std::vector<std::string> out;
  const std::string& s = screen_;
  for (size_t i = 0; i < s.size(); ++i) {
    size_t start;
    // A title sequence may open with ESC ], with the single byte 0x9d or with that control
    // character in UTF-8, c2 9d. The two-byte forms are tried first.
    if (s.compare(i, 2, "\x1b]") == 0 || s.compare(i, 2, "\xc2\x9d") == 0) {
      start = i + 2;
    } else if (static_cast<unsigned char>(s[i]) == 0x9d) {
      start = i + 1;
    } else {
      continue;
    }
    size_t semi = s.find(';', start);
    if (semi == std::string::npos) break;
    std::string code = s.substr(start, semi - start);
    // The payload runs to BEL, to the ESC that begins a two-byte terminator, to 0x9c or to the end
    // of the output. For ESC ]0;hi BEL, semi is 3 and end is 6, so two bytes from 4 give "hi".
    size_t end = s.find_first_of("\x07\x1b\x9c", semi + 1);
    if (end == std::string::npos) end = s.size();
    if (code == "0" || code == "2") out.push_back(s.substr(semi + 1, end - semi - 1));
    i = end;
  }
  return out;
}

}  // namespace kvrtest
