#pragma once
#include <string>
#include <vector>

#include "base/error.h"

namespace kavri {

// Runs program with the front end's own standard streams and waits for it.
// A program text without "/" is looked up in PATH; the child's argv[0] is the text as given.
// Errors: the child-ended error ("exit status N", "signal: killed") carrying the end status,
// or a start error ("exec: \"x\": executable file not found in $PATH", "fork/exec PATH: text").
Status procOpen(const std::string& program, const std::vector<std::string>& args);

// As procOpen, with the program's standard output piped into config.pager.
// A command killed by SIGPIPE after the pager ended normally counts as success.
Status procOpenPager(const std::string& program, const std::vector<std::string>& args);

// Runs program without a terminal: standard input empty, standard output captured (up to
// 16 MiB; a child writing more gets a broken pipe), standard error discarded.
// Returns the same errors as procOpen; `output` is filled even on failure.
Status procCapture(const std::string& program, const std::vector<std::string>& args,
                   std::string& output);

// An existing entry that is not a directory, symbolic links followed.
bool existFile(const std::string& path);

// Whole file with blanks, tabs and line feeds cut from both ends.
Result<std::string> getFileContentTrimmed(const std::string& path);

// Creates dst exclusively with src's permission bits (less the umask) and copies src into it.
// A copy that fails part-way removes dst again.
Status copyFile(const std::string& src, const std::string& dst);

}  // namespace kavri
