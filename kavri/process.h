#pragma once
#include <signal.h>

#include <array>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace kavri {

// What one child gets beyond its arguments and standard streams.
struct ChildExtras {
  // A descriptor for this child alone, at number `as` there (3 or more). It stays
  // close-on-exec in kavri, so no other child gets it, and the runner closes kavri's copy
  // as soon as the child has started.
  Fd fd{};
  int as = -1;
  // Leave the database password variable out of the child's environment.
  bool withoutSecrets = false;
};

// Runs program with the front end's own standard streams and waits for it.
// A program text without "/" is looked up in PATH; the child's argv[0] is the text as given.
// Errors: the child-ended error ("exit status N", "signal: killed") carrying the end status,
// or a start error ("exec: \"x\": executable file not found in $PATH", "fork/exec PATH: text").
Status procOpen(const std::string& program, const std::vector<std::string>& args,
                ChildExtras extras = {});

// As procOpen, with the program's standard output piped into config().pager. The extras are
// the program's; the pager never has them, nor the database password variable.
// A command killed by SIGPIPE after the pager ended normally counts as success.
Status procOpenPager(const std::string& program, const std::vector<std::string>& args,
                     ChildExtras extras = {});

// Runs program without a terminal: standard input empty, standard output captured (up to
// 16 MiB; a child writing more gets a broken pipe), standard error discarded.
// Returns the same errors as procOpen; `output` is filled even on failure.
Status procCapture(const std::string& program, const std::vector<std::string>& args,
                   std::string& output, ChildExtras extras = {});

// The reading end of a pipe that already holds `data` and whose writing end is closed: a
// reader gets data, then the end of input, and never waits. Data that one pipe buffer
// (F_GETPIPE_SZ) cannot hold is refused before anything is written ("70000 bytes are more
// than one pipe holds (65536)"), so that writing never blocks.
Result<Fd> filledPipe(std::string_view data);

// An existing entry that is not a directory, symbolic links followed.
bool existFile(const std::string& path);

// Whole file with blanks, tabs and line feeds cut from both ends. Only a regular file of at
// most 16 MiB is read ("read PATH: is a FIFO, not a regular file", "read PATH: file too large").
Result<std::string> getFileContentTrimmed(const std::string& path);

// Copies src to the new file dst, with src's owner, group and permission bits (less the
// umask). The copy is written to a temporary name beside dst and put in place whole, so dst
// never stands partly written, and never over a file that appeared since the caller found it
// missing ("open DST: file exists"). A src that is not a regular file once links are followed
// is refused before anything is created ("read SRC: is a FIFO, not a regular file").
Status copyFile(const std::string& src, const std::string& dst);

// While it lives, a signal that would end kavri (interrupt, quit, termination, hang-up, a
// broken pipe, the user and timer signals, a file-size limit) first removes `path`, then ends
// kavri as the signal would, so that the exit status still names it. A signal the caller had
// ignored stays ignored. The file is not removed when this ends; one at a time.
class RemoveOnSignal {
 public:
  explicit RemoveOnSignal(const std::string& path);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

  static constexpr size_t kSignals = 11;  // how many signals are caught

 private:
  std::array<struct sigaction, kSignals> saved_{};
};

}  // namespace kavri
