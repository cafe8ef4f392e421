// The reference's work (bench/lookup_spawn_wait.c) done by a C++ program linked as kavri is
// (kavri_startup_link), with what kavri must add around it, set up as kavri sets it up: fault
// handlers on a stack of their own, so that a fault can be reported (installFaultHandlers,
// kavri/dispatch.cc), and interrupt and quit ignored while the child has the terminal, as
// system(3) does (TerminalSignalsToChild, kavri/process.cc). A reference, not a budget: it
// shows how much of kavri's ratio against the C reference any such program pays.
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <string>
#include <vector>

extern char** environ;

namespace {

char altStack[64 * 1024];

void onFatalSignal(int) { _exit(2); }

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate([] { _exit(2); });
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction fatal {};
  fatal.sa_handler = onFatalSignal;
  fatal.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&fatal.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &fatal, nullptr);

  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  passwd pw{}, *found = nullptr;
  char buf[1024];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return 1;
  getpwnam_r("kvradm", &pw, buf, sizeof buf, &found);

  struct sigaction ignore {};
  struct sigaction saved[2];
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigset_t childDefaults;
  sigemptyset(&childDefaults);
  const int terminal[] = {SIGINT, SIGQUIT};
  for (int i = 0; i < 2; ++i) {
    sigaction(terminal[i], &ignore, &saved[i]);
    if (saved[i].sa_handler != SIG_IGN) sigaddset(&childDefaults, terminal[i]);
  }
  std::vector<char*> childArgv;
  for (auto& a : args) childArgv.push_back(a.data());
  childArgv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigdefault(&attr, &childDefaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int rc = posix_spawn(&pid, childArgv[0], nullptr, &attr, childArgv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return 127;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  for (int i = 0; i < 2; ++i) sigaction(terminal[i], &saved[i], nullptr);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}
