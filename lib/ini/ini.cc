/*
 * Turns INI text into a File of named sections and keys. Load reads a size-limited file and hands
 * its text to Parse, which runs one Parser over it and then resolves references once the raw
 * values are all stored, so a key may refer to one defined further down. Sections and keys sit in
 * vectors in order of first appearance, with a map from name to position beside them. Parser stays
 * outside the anonymous namespace because the classes in the header befriend it by name.
 */
#include "ini/ini.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>

#include "base/format.h"
#include "base/io.h"
#include "base/trim.h"

namespace kavri::ini {

namespace {

constexpr std::string_view kTripleQuote = "\"\"\"";

Error lineError(int line, std::string_view what) {
  return Error(Format("line %d: %s", line, what));
}

}  // namespace

const Key* Section::GetKey(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &keys_[it->second];
}

Key& Section::keyFor(const std::string& name) {
  // The map holds positions, not pointers, because a growing vector moves its elements.
  // keys_.size() is taken before the append, so it is the new key's position. The returned
  // reference lasts until the next append.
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
      std::string_view line = TrimLeft(raw);
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      if (line[0] == '[') {
        size_t close = line.rfind(']');
        if (close == std::string_view::npos)
          return lineError(lineNo_, "section header without \"]\"");
        section.assign(line.substr(1, close - 1));
        file.sectionFor(section);
        continue;
      }
      // A quoted or continued value moves lineNo_ on, so the key's own line is kept for the error
      // below.
      int keyLine = lineNo_;
      std::string name;
      std::string_view after;
      if (Status st = splitKey(line, name, after)) return st;
      std::optional<std::string> value = readValue(after);
      if (!value) return lineError(keyLine, "quoted value without its closing quote");
      // A repeated name overwrites raw_, so the last value wins while the key keeps its first
      // position.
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
    // Text after the last line feed counts as a line even when empty: "a\n" gives "a" and then "".
    // An empty rest_ may still owe that last line, hence the separate done_.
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
      // Without a closing quote the name is read as plain text, opening quote included. With one,
      // the delimiter is searched for after it, so "a=b" = v is named a=b.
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
    if (!quoted) name.assign(Trim(tail.substr(0, delim)));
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
    std::string_view v = TrimLeft(after);
    if (v.starts_with(kTripleQuote)) return readQuoted(v.substr(3), kTripleQuote);
    if (v.starts_with('`')) return readQuoted(v.substr(1), "`");

    std::string value(TrimRight(v));
    std::string_view next;
    while (!value.empty() && value.back() == '\\') {
      value.pop_back();
      if (!nextLine(next)) break;
      value.append(Trim(next));
    }
    // The comment is cut before quotes are removed and without regard to them: "x" # c gives x,
    // but "ab#cd" gives "ab with its opening quote.
    size_t comment = value.find_first_of("#;");
    if (comment != std::string::npos) value.erase(comment);
    value.assign(Trim(value));
    // The pair goes only if no quote of the same kind lies between: in "a"b" the search from 1
    // stops at 2, not 4, so both stay. A lone quote fails the size test.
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
  // Non-blocking, so that a FIFO without a writer reads as empty instead of hanging; a
  // directory fails its first read ("is a directory").
  Result<Fd> fd = OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  std::string content;
  if (int err = ReadAll(fd->get(), content, kMaxFileBytes)) {
    if (err == EFBIG) {
      return Fail(Format("read %s: file is larger than %d bytes", path, kMaxFileBytes));
    }
    return std::unexpected(FileError("read", path, err));
  }
  fd->reset();
  Result<File> file = Parse(content);
  if (!file) return Fail(Format("parse %s: %s", path, file.error().message()));
  return file;
}

}  // namespace kavri::ini
