/*
 * Strips shared indentation from text blocks in two passes. The first splits the text into lines
 * and measures their leading white space; the second copies them without the common width.
 * Printf-style values go in afterwards, so tabs and line breaks inside them survive.
 */
#include "heredoc/heredoc.h"

#include <algorithm>
#include <vector>

namespace kavri::heredoc {

namespace {

constexpr size_t kMaxIndent = 1024;

// Length in bytes of the White_Space character at s[i], or 0 when there is none.
size_t spaceAt(std::string_view s, size_t i) {
  // Positions past the end read as 0, which matches no space byte, so a sequence cut off there
  // counts as no space.
  auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    unsigned char d = b(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)
      return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

struct Line {
  std::string_view text;
  size_t indent = 0;  // leading white-space characters
  bool blank = true;
};

}  // namespace

std::string D(std::string_view raw) {
  std::vector<Line> lines;
  size_t start = 0;
  for (;;) {
    size_t end = raw.find('\n', start);
    Line line;
    line.text =
        raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t i = 0;
    while (size_t n = spaceAt(line.text, i)) {
      i += n;
      ++line.indent;
    }
    line.blank = i == line.text.size();
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  size_t width = kMaxIndent;
  for (const Line& l : lines) {
    // Blank lines do not count: for "\n\t\tA\n\t\t  B\n\t" the indents are 2 and 4, so 2 are
    // removed and the last line's 1 is ignored.
    if (!l.blank) width = std::min(width, l.indent);
  }
  size_t first = !lines.empty() && lines.front().blank ? 1 : 0;

  std::string out;
  out.reserve(raw.size());
  for (size_t k = first; k < lines.size(); ++k) {
    if (k > first) out += '\n';
    const Line& l = lines[k];
    if (l.blank) continue;
    size_t i = 0;
    // Steps by characters, not bytes; width never exceeds a non-blank line's indent, so each step
    // finds a space.
    for (size_t n = 0; n < width; ++n) i += spaceAt(l.text, i);
    out.append(l.text.substr(i));
  }
  return out;
}

std::string DF(std::string_view format, std::initializer_list<FmtArg> values) {
  return FormatList(D(format), values);
}

}  // namespace kavri::heredoc
