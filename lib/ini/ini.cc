#include "ini/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/format.h"

namespace kavri::ini {

namespace {

constexpr std::string_view kWhite = " \t\r\n\f\v";
constexpr std::string_view kTripleQuote = "\"\"\"";

std::string_view trimLeft(std::string_view s) {
  size_t i = s.find_first_not_of(kWhite);
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

std::string_view trimRight(std::string_view s) {
  size_t i = s.find_last_not_of(kWhite);
  return i == std::string_view::npos ? std::string_view() : s.substr(0, i + 1);
}

std::string_view trim(std::string_view s) { return trimRight(trimLeft(s)); }

Error lineError(int line, std::string_view what) {
  return Error(Format("line %d: %s", line, what));
}

}  // namespace

const Key* Section::GetKey(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &keys_[it->second];
}

Key& Section::keyFor(const std::string& name) {
  auto [it, added] = index_.try_emplace(name, keys_.size());
  if (added) {
    keys_.emplace_back();
    keys_.back().name_ = name;
  }
  return keys_[it->second];
}

const Section* File::GetSection(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

Section& File::sectionFor(const std::string& name) {
  auto [it, added] = index_.try_emplace(name, sections_.size());
  if (added) {
    sections_.emplace_back();
    sections_.back().name_ = name;
  }
  return sections_[it->second];
}

// Walks the content line by line; a quoted or continued value consumes further lines.
class Parser {
 public:
  explicit Parser(std::string_view content) : rest_(content) {
    if (rest_.starts_with("\xEF\xBB\xBF")) rest_.remove_prefix(3);
  }

  Status run(File& file) {
    std::string section(kDefaultSection);
    std::string_view raw;
    while (nextLine(raw)) {
      std::string_view line = trimLeft(raw);
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      if (line[0] == '[') {
        size_t close = line.rfind(']');
        if (close == std::string_view::npos)
          return lineError(lineNo_, "section header without \"]\"");
        section.assign(line.substr(1, close - 1));
        file.sectionFor(section);
        continue;
      }
      int keyLine = lineNo_;
      std::string name;
      std::string_view after;
      if (Status st = splitKey(line, name, after)) return st;
      std::optional<std::string> value = readValue(after);
      if (!value) return lineError(keyLine, "quoted value without its closing quote");
      file.sectionFor(section).keyFor(name).raw_ = std::move(*value);
    }
    return std::nullopt;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
  int lineNo_ = 0;

  bool nextLine(std::string_view& line) {
    if (done_) return false;
    size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {
      line = rest_;
      rest_ = {};
      done_ = true;
    } else {
      line = rest_.substr(0, nl);
      rest_.remove_prefix(nl + 1);
    }
    ++lineNo_;
    return true;
  }

  // NAME, then the text after the first "=" or ":" that follows it.
  Status splitKey(std::string_view line, std::string& name, std::string_view& after) {
    std::string_view tail = line;
    bool quoted = false;
    if (line[0] == '"' || line[0] == '`') {
      size_t close = line.find(line[0], 1);
      if (close != std::string_view::npos) {
        name.assign(line.substr(1, close - 1));
        tail = line.substr(close + 1);
        quoted = true;
      }
    }
    size_t delim = tail.find_first_of("=:");
    if (delim == std::string_view::npos) {
      return lineError(lineNo_, "key line without \"=\" or \":\"");
    }
    if (!quoted) name.assign(trim(tail.substr(0, delim)));
    if (name.empty()) return lineError(lineNo_, "key line with an empty name");
    after = tail.substr(delim + 1);
    return std::nullopt;
  }

  // Literal text up to `close`, over as many lines as needed; nullopt when it never closes.
  std::optional<std::string> readQuoted(std::string_view first, std::string_view close) {
    std::string value;
    std::string_view part = first;
    while (true) {
      size_t end = part.find(close);
      if (end != std::string_view::npos) {
        value.append(part.substr(0, end));
        return value;
      }
      value.append(part);
      if (!nextLine(part)) return std::nullopt;
      value += '\n';
    }
  }

  std::optional<std::string> readValue(std::string_view after) {
    std::string_view v = trimLeft(after);
    if (v.starts_with(kTripleQuote)) return readQuoted(v.substr(3), kTripleQuote);
    if (v.starts_with('`')) return readQuoted(v.substr(1), "`");

    std::string value(trimRight(v));
    std::string_view next;
    while (!value.empty() && value.back() == '\\') {
      value.pop_back();
      if (!nextLine(next)) break;
      value.append(trim(next));
    }
    size_t comment = value.find_first_of("#;");
    if (comment != std::string::npos) value.erase(comment);
    value.assign(trim(value));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0] &&
        value.find(value[0], 1) == value.size() - 1) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
};

Result<File> File::Parse(std::string_view content) {
  File file;
  Parser parser(content);
  if (Status st = parser.run(file)) return std::unexpected(*st);
  if (Status st = file.resolveReferences()) return std::unexpected(*st);
  return file;
}

Result<File> File::Load(const std::string& path) {
  // Non-blocking, so that a FIFO without a writer reads as empty instead of hanging.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(FileError("open", path, errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(fd);
    return std::unexpected(FileError("read", path, err));
  }
  std::string content;
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n < 0) {
      int err = errno;
      close(fd);
      return std::unexpected(FileError("read", path, err));
    }
    if (n == 0) break;
    if (content.size() + static_cast<size_t>(n) > kMaxFileBytes) {
      close(fd);
      return Fail(Format("read %s: file is larger than %d bytes", path, kMaxFileBytes));
    }
    content.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  Result<File> file = Parse(content);
  if (!file) return Fail(Format("parse %s: %s", path, file.error().message()));
  return file;
}

}  // namespace kavri::ini
