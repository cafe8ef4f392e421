#include "osdefs/osdefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/path.h"

namespace kavri::osdefs {

namespace {

// Lines this long end the reading, as if the file ended there.
constexpr size_t kMaxLine = 64 * 1024;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view s, bool (*drop)(char)) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> sourceFromLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.starts_with("SOURCE")) return std::nullopt;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos || line.find('=', eq + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view value = trim(line.substr(eq + 1), isSpace);
  value = trim(value, [](char c) { return c == '"'; });
  return std::string(value);
}

// Reads the file line by line in bounded memory; the first qualifying line wins.
std::optional<std::string> sourceFromFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  File file(fd, path);
  std::string line;
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(file.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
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

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string LocalInstance::GetSource() const {
  if (auto src = sourceFromFile(s_.sourceFile)) return *src;
  return s_.defaultSource;
}

std::string LocalInstance::getPrivateTmp() const { return JoinPath({s_.root, "tmp"}); }

std::string LocalInstance::GetKavriPhp() const {
  return JoinPath({s_.root, "admin", "bin", "php"});
}

}  // namespace kavri::osdefs
