#include "base/error.h"

#include <cctype>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

namespace kavri {

namespace {
std::string lowerFirst(const char* text) {
  std::string s = text ? text : "";
  // Keep acronyms such as "I/O error" intact: only lower a capital followed by a lower-case letter.
  if (s.size() >= 2 && std::isupper(static_cast<unsigned char>(s[0])) &&
      std::islower(static_cast<unsigned char>(s[1]))) {
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  }
  return s;
}
}  // namespace

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return lowerFirst(text);
}

Error FileError(std::string_view op, std::string_view path, int err) {
  std::string msg;
  msg.append(op).append(" ").append(path).append(": ").append(ErrnoText(err));
  return Error(std::move(msg));
}

const char* SignalDescription(int sig) {
  // The C library's descriptions, kept here because the call that gives them without the
  // locale (sigdescr_np) is newer than the oldest C library kavri runs on.
  static constexpr std::pair<int, const char*> kTexts[] = {
      {SIGHUP, "Hangup"},
      {SIGINT, "Interrupt"},
      {SIGQUIT, "Quit"},
      {SIGILL, "Illegal instruction"},
      {SIGTRAP, "Trace/breakpoint trap"},
      {SIGABRT, "Aborted"},
      {SIGBUS, "Bus error"},
      {SIGFPE, "Floating point exception"},
      {SIGKILL, "Killed"},
      {SIGUSR1, "User defined signal 1"},
      {SIGSEGV, "Segmentation fault"},
      {SIGUSR2, "User defined signal 2"},
      {SIGPIPE, "Broken pipe"},
      {SIGALRM, "Alarm clock"},
      {SIGTERM, "Terminated"},
#ifdef SIGSTKFLT
      {SIGSTKFLT, "Stack fault"},
#endif
      {SIGCHLD, "Child exited"},
      {SIGCONT, "Continued"},
      {SIGSTOP, "Stopped (signal)"},
      {SIGTSTP, "Stopped"},
      {SIGTTIN, "Stopped (tty input)"},
      {SIGTTOU, "Stopped (tty output)"},
      {SIGURG, "Urgent I/O condition"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGXFSZ, "File size limit exceeded"},
      {SIGVTALRM, "Virtual timer expired"},
      {SIGPROF, "Profiling timer expired"},
      {SIGWINCH, "Window changed"},
      {SIGIO, "I/O possible"},
      {SIGPWR, "Power failure"},
      {SIGSYS, "Bad system call"},
  };
  for (const auto& [number, text] : kTexts) {
    if (number == sig) return text;
  }
  return nullptr;
}

std::string SignalText(int sig) {
  const char* text = SignalDescription(sig);
  if (text == nullptr) return "signal " + std::to_string(sig);
  return lowerFirst(text);
}

}  // namespace kavri
