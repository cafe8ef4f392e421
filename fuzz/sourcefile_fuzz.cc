// The update-source file under /root is edited by hand: any bytes must give a source or the
// default, and a source is always one line's value with the quotes at its ends taken off.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "osdefs/osdefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("sourcefile", 0);
  if (fd < 0) std::abort();
  ftruncate(fd, 0);
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  kavri::osdefs::Settings s;
  s.sourceFile = "/proc/self/fd/" + std::to_string(fd);
  s.defaultSource = "https://default.invalid";
  // Nothing is started here: reading the source needs no runner.
  auto neverRun = [](const std::string&, const std::vector<std::string>&) -> kavri::Status {
    std::abort();
  };
  std::string src = kavri::osdefs::LocalInstance(s, neverRun).GetSource();
  if (src == s.defaultSource) return 0;
  if (src.find('\n') != std::string::npos || src.find('=') != std::string::npos) std::abort();
  if (!src.empty() && (src.front() == '"' || src.back() == '"')) std::abort();
  return 0;
}
