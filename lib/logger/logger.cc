#include "logger/logger.h"

#include <cerrno>
#include <string>

namespace kavri::logger {

void lineWriter::write(std::string_view text) const {
  // One write per line keeps lines of two writers on one terminal from mixing mid-line.
  std::string line;
  const char* data = text.data();
  size_t size = text.size();
  if (text.empty() || text.back() != '\n') {
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    data = line.data();
    size = line.size();
  }
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or full stream must not stop the command
    data += n;
    size -= static_cast<size_t>(n);
  }
}

constinit logger l{{STDOUT_FILENO}, {STDERR_FILENO}, 0};

void SetLevel(int level) { l.setLevel(level); }

bool HasDebug() { return l.hasDebug(); }

}  // namespace kavri::logger
