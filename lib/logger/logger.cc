#include "logger/logger.h"

#include <string>

#include "base/io.h"

namespace kavri::logger {

void LineWriter::write(std::string_view text) const {
  // One write per line keeps lines of two writers on one terminal from mixing mid-line.
  // A closed or full stream must not stop the command, so a failed write is let be.
  if (!text.empty() && text.back() == '\n') {
    WriteAll(fd, text);
    return;
  }
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  WriteAll(fd, line);
}

constinit Logger processLogger{{STDOUT_FILENO}, {STDERR_FILENO}, 0};

void SetLevel(int level) { processLogger.setLevel(level); }

bool HasDebug() { return processLogger.hasDebug(); }

}  // namespace kavri::logger
