#include "base/stdlog.h"

#include <unistd.h>

#include <ctime>
#include <string>

#include "base/io.h"

namespace kavri {

void LogLine(std::string_view text) {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char stamp[32];
  size_t n = strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(stamp, n);
  line.append(text);
  if (line.back() != '\n') line += '\n';
  // One write per line so that lines of concurrent writers do not interleave. A failed
  // write leaves nothing to do: the line had nowhere else to go.
  WriteAll(STDERR_FILENO, line);
}

}  // namespace kavri
