#include "osdefs/osdefs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

#include "base/io.h"
#include "base/path.h"
#include "base/trim.h"
#include "logger/logger.h"

namespace kavri::osdefs {

namespace {

// Lines this long end the reading, as if the file ended there.
constexpr size_t kMaxLine = 64 * 1024;

std::optional<std::string> sourceFromLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.starts_with("SOURCE")) return std::nullopt;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos || line.find('=', eq + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view value = Trim(Trim(line.substr(eq + 1)), "\"");
  return std::string(value);
}

// Reads the file line by line in bounded memory; the first qualifying line wins. A file
// that cannot be opened means no source, without a word: the default source is the usual
// case. One that is there but no regular file (a FIFO would hold kavri, a device would never
// end) is not read either; the verbose trace says why.
std::optional<std::string> sourceFromFile(const std::string& path) {
  Result<Fd> fd = OpenRegularFile(path);
  if (!fd) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      logger::Verbose("%s: the update source is the default\n", fd.error().message());
    }
    return std::nullopt;
  }
  std::string line;
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ReadSome(fd->get(), buf, sizeof buf);
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      line.append(chunk.substr(0, nl));
      if (line.size() >= kMaxLine) return std::nullopt;
      if (nl == std::string_view::npos) break;
      if (auto src = sourceFromLine(line)) return src;
      line.clear();
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!line.empty()) return sourceFromLine(line);
  return std::nullopt;
}

}  // namespace

std::string LocalInstance::GetSource() const {
  if (auto src = sourceFromFile(s_.sourceFile)) return *src;
  return s_.defaultSource;
}

std::string LocalInstance::getPrivateTmp() const { return JoinPath({s_.root, "tmp"}); }

std::string LocalInstance::GetKavriPhp() const {
  return JoinPath({s_.root, "admin", "bin", "php"});
}

}  // namespace kavri::osdefs
