#pragma once
// An interactive bash, zsh or fish on a pseudo-terminal with kavri's completion loaded, for
// driving TAB and Enter as an administrator would. kavri is a stand-in program on PATH
// that notes every request and run (any bytes but NUL); asked with "help -c" it answers
// with the bytes of the file "answer", or runs the shell code "answer.sh" when that exists.
// A marker program "pwn" on PATH notes that it ran. Nothing waits a fixed time: each step
// waits for the shell to have handled its keys.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kvrtest {

enum class ShellKind { Bash, BashShowAll, Zsh, Fish };

std::string shellKindName(ShellKind kind);

class ShellSession {
 public:
  using Words = std::vector<std::string>;

  // Starts the shell in `dir` (its HOME and working directory) with LANG and LC_ALL set to
  // `locale`. ok() tells whether it came up.
  ShellSession(std::string dir, ShellKind kind, std::string locale = "C.UTF-8");
  ~ShellSession();
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;
  bool ok() const { return ok_; }

  // The line as the shell holds it after `keys`, and the number of command lines the shell
  // has finished so far.
  struct State {
    long done = -1;
    std::string line;
  };
  // Types keys, then asks the shell for its line; false when it does not answer in time.
  bool type(const std::string& keys, State* state);
  // Enter: true when the line ran, false when the shell wants more (the line is then
  // dropped with Ctrl-C) or does not answer.
  bool enter();
  // Ctrl-C, then waits until the shell takes keys again; false when it does not.
  bool interrupt();

  void answer(const std::string& bytes);
  void answerScript(const std::string& code);

  std::vector<Words> requests() const;  // the words after "help -c" of each request
  std::vector<Words> runs() const;      // the words of each run
  std::vector<pid_t> answerPids() const;
  bool markerRan() const;
  // The payloads of the title sequences (OSC 0 and 2) the terminal was sent.
  std::vector<std::string> titles() const;
  const std::string& screen() const { return screen_; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  ShellKind kind() const { return kind_; }
  // Sends keys without waiting.
  void send(const std::string& keys);
  // Drains the terminal for at most `d`, returning early once `until` holds.
  template <class F>
  bool waitFor(F until, std::chrono::milliseconds d = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + d;
    for (;;) {
      if (until()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pump(std::chrono::milliseconds(10));
    }
  }

 private:
  void pump(std::chrono::milliseconds d);
  std::string dir_;
  ShellKind kind_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool ok_ = false;
  long done_ = 0;
  std::string screen_;
};

}  // namespace kvrtest
