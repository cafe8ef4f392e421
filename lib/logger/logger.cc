#include "logger/logger.h"

#include <string>

#include "base/io.h"
#include "base/output.h"

namespace kavri::logger {

void LineWriter::write(std::string_view text) const {
  // One write per line keeps lines of two writers on one terminal from mixing mid-line.
  // A closed or full stream must not stop the command; a result that did not reach standard
  // output is reported by the exit step.
  int err = 0;
  if (!text.empty() && text.back() == '\n') {
    err = WriteAll(fd, text);
  } else {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    err = WriteAll(fd, line);
  }
  if (fd == STDOUT_FILENO) NoteStdoutError(err);
}

constinit Logger processLogger{{STDOUT_FILENO}, {STDERR_FILENO}, 0};

void SetLevel(int level) { processLogger.setLevel(level); }

bool HasDebug() { return processLogger.hasDebug(); }

}  // namespace kavri::logger
