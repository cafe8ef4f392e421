#include "scan/scan.h"

namespace kavri::scan {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNumberChar(char c) { return isDigit(c) || c == '.'; }  // [\d.]
bool isSpace(char c) {                                        // \s
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

template <class Pred>
size_t runEnd(std::string_view s, size_t i, Pred pred) {
  while (i < s.size() && pred(s[i])) ++i;
  return i;
}

template <class Pred>
size_t findFirst(std::string_view s, size_t i, Pred pred) {
  while (i < s.size() && !pred(s[i])) ++i;
  return i;
}

}  // namespace

std::optional<std::string_view> NumberAfterWord(std::string_view text, std::string_view word) {
  // \s and [\d.] share no byte, so "\s+" can only end where the number starts.
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    size_t blanks = at + word.size();
    size_t number = runEnd(text, blanks, isSpace);
    if (number == blanks) continue;
    size_t end = runEnd(text, number, isNumberChar);
    if (end > number) return text.substr(number, end - number);
  }
  return std::nullopt;
}

std::optional<KeyValue> KeyAndValue(std::string_view line) {
  // Neither "." may cross a line feed, and the anchors hold the whole text.
  if (line.find('\n') != std::string_view::npos || line.size() < 3) return std::nullopt;
  // The greedy key takes the last "=" that leaves a value of at least one byte.
  for (size_t k = line.size() - 2; k >= 1; --k) {
    if (line[k] == '=') return KeyValue{line.substr(0, k), line.substr(k + 1)};
  }
  return std::nullopt;
}

std::optional<std::string_view> FirstVersionRun(std::string_view text) {
  // "[^0-9.]*" (which takes line feeds too) runs up to the first digit or dot; the group
  // is the run that starts there; " ?.*" then always matches.
  size_t start = findFirst(text, 0, isNumberChar);
  if (start == text.size()) return std::nullopt;
  return text.substr(start, runEnd(text, start, isNumberChar) - start);
}

std::optional<std::string_view> FirstMajorMinor(std::string_view text) {
  size_t i = findFirst(text, 0, isDigit);
  while (i < text.size()) {
    size_t dot = runEnd(text, i, isDigit);
    // A start inside the same run of digits meets the same byte after it, so the next
    // start worth trying is past the run.
    if (dot + 1 < text.size() && text[dot] == '.' && isDigit(text[dot + 1]))
      return text.substr(i, runEnd(text, dot + 1, isDigit) - i);
    i = findFirst(text, dot, isDigit);
  }
  return std::nullopt;
}

std::optional<std::string_view> FirstDigits(std::string_view text) {
  size_t start = findFirst(text, 0, isDigit);
  if (start == text.size()) return std::nullopt;
  return text.substr(start, runEnd(text, start, isDigit) - start);
}

std::optional<VersionLine> ParseVersionLine(std::string_view text) {
  // The third group must end where the trailing white space begins (w), so it lies in the
  // run of digits and dots that ends there, [f, w).
  size_t w = text.size();
  while (w > 0 && isSpace(text[w - 1])) --w;
  if (w == 0 || !isNumberChar(text[w - 1])) return std::nullopt;
  size_t f = w;
  while (f > 0 && isNumberChar(text[f - 1])) --f;
  // The lazy middle group cannot cross a line feed, so a first group that ends before the
  // last line feed in front of f cannot be followed by the third.
  size_t lastFeed = f == 0 ? std::string_view::npos : text.rfind('\n', f - 1);

  for (size_t i = findFirst(text, 0, isNumberChar); i < w;
       i = findFirst(text, runEnd(text, i, isNumberChar), isNumberChar)) {
    if (i == f) {
      // The first and third groups share the last run: the first gives up one byte.
      if (w - f < 2) return std::nullopt;
      return VersionLine{text.substr(f, w - 1 - f), {}, text.substr(w - 1, 1)};
    }
    // A run before the last one: the greedy first group takes it whole; starting later
    // inside it changes nothing, so a failure moves on to the next run.
    size_t e = runEnd(text, i, isNumberChar);
    if (lastFeed == std::string_view::npos || lastFeed < e)
      return VersionLine{text.substr(i, e - i), text.substr(e, f - e), text.substr(f, w - f)};
  }
  return std::nullopt;
}

}  // namespace kavri::scan
