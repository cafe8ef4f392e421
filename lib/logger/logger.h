#pragma once
// The levelled logger of the upgrade commands: results on standard output, errors always on
// standard error, progress ("-verbose") and protocol traces ("-debug") on standard error only
// when asked for. Lines carry no date or time, unlike the standard logger of base/stdlog.h.
#include <unistd.h>

#include <string_view>

#include "base/format.h"

namespace kavri::logger {

// Writes each line to one file descriptor with a single write, appending a line feed when
// the text lacks one (so an empty text writes a lone line feed). Write errors do not stop the
// caller; those on standard output are noted for the exit step (base/output.h).
struct LineWriter {
  int fd;
  void write(std::string_view text) const;
};

// Level 0 is normal, 1 verbose, 2 (or more) debug; a negative level behaves as 0.
// The members are public so that tests can point the writers at pipes.
struct Logger {
  LineWriter output;       // results: the target of print
  LineWriter diagnostics;  // the target of error, verbose and debug
  int level;

  void print(std::string_view text) const { output.write(text); }
  void error(std::string_view text) const { diagnostics.write(text); }
  void verbose(std::string_view text) const {
    if (level >= 1) diagnostics.write(text);
  }
  void debug(std::string_view text) const {
    if (level >= 2) diagnostics.write(text);
  }
  void setLevel(int v) { level = v; }
  bool hasDebug() const { return level >= 2; }
};

// The process-wide logger, bound to standard output and standard error at level 0.
// Constant-initialised, so it exists before any command (or static constructor) runs.
extern constinit Logger processLogger;

// Format text with the verbs of kavri::Format ("%s", "%v", "%q", "%d"), filled in order.
template <class... A>
void Print(std::string_view fmt, const A&... args) {
  processLogger.print(Format(fmt, args...));
}

template <class... A>
void Error(std::string_view fmt, const A&... args) {
  processLogger.error(Format(fmt, args...));
}

// Verbose and Debug format nothing when their level is off.
template <class... A>
void Verbose(std::string_view fmt, const A&... args) {
  if (processLogger.level >= 1) processLogger.verbose(Format(fmt, args...));
}

template <class... A>
void Debug(std::string_view fmt, const A&... args) {
  if (processLogger.level >= 2) processLogger.debug(Format(fmt, args...));
}

// No bounds test: the upgrade commands call it for each "-verbose" (1) and "-debug" (2),
// so the last one on the command line wins.
void SetLevel(int level);

// Lets callers skip work that only feeds a debug line (such as rendering a whole response).
bool HasDebug();

}  // namespace kavri::logger
