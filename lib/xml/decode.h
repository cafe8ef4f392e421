#pragma once
// Character-level rules shared by the reader: which bytes may stand in text and attribute
// values, entity and character references, UTF-8 validation, line-end normalisation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavri::xml::detail {

// Longest entity or character reference looked at, from "&" to ";" inclusive. Longer ones
// are malformed, so the outcome never depends on where the input was split into chunks.
inline constexpr size_t kMaxReference = 34;

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Name characters of XML, with every byte from 0x80 up allowed (their UTF-8 is checked
// separately): letters, digits, "_", ":", "-", ".", and no digit, "-" or "." first.
constexpr std::array<bool, 256> nameTable() {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  t['_'] = t[':'] = t['-'] = t['.'] = true;
  for (int c = 0x80; c <= 0xFF; ++c) t[c] = true;
  return t;
}
inline constexpr std::array<bool, 256> kNameChar = nameTable();

// Bytes that need a closer look in text and attribute values: control characters other than
// tab and line feed, "\r", "&", "<", "]" and every non-ASCII byte. Everything else is kept.
constexpr std::array<bool, 256> specialTable(bool quotes) {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\n';
  t['&'] = t['<'] = t[']'] = true;
  for (int c = 0x80; c <= 0xFF; ++c) t[c] = true;
  t['"'] = t['\''] = quotes;
  return t;
}
inline constexpr std::array<bool, 256> kSpecial = specialTable(false);
// Where a quoted attribute value may end or needs work.
inline constexpr std::array<bool, 256> kValueStop = specialTable(true);

inline bool isNameStart(unsigned char c) {
  return kNameChar[c] && !(c >= '0' && c <= '9') && c != '-' && c != '.';
}

// Length of the valid UTF-8 sequence of an XML character starting at s[0] (a byte >= 0x80),
// or 0 when it is invalid, truncated, a surrogate, U+FFFE or U+FFFF.
size_t utf8Length(const unsigned char* s, size_t avail);

// How a run of document characters is turned into a value.
struct decodeRules {
  bool strict;      // unknown or malformed references are errors (else kept as written)
  bool attribute;   // "<" is forbidden; "]]>" is allowed
  bool references;  // "&" starts a reference (not in CDATA)
};

// Checks and decodes s[0, limit): references replaced, "\r\n" and lone "\r" become "\n". A
// reference, "\r\n" pair or UTF-8 sequence that starts before `limit` is read whole from the
// bytes after it, so `consumed` (the length decoded) may exceed limit; the rest of s is only
// looked at. On success `out` views either s itself (nothing to change) or `scratch`, to
// which the decoded bytes are appended; scratch must have room for `consumed` more bytes so
// that views into it made earlier stay valid. On failure returns the problem text and sets
// `errAt` to its offset.
bool decodeSlow(std::string_view s, size_t limit, const decodeRules& rules, std::string& scratch,
                std::string_view& out, size_t& consumed, std::string& problem, size_t& errAt);

// Most values and texts have nothing to change: that case is decided here, without a call.
inline bool decode(std::string_view s, size_t limit, const decodeRules& rules, std::string& scratch,
                   std::string_view& out, size_t& consumed, std::string& problem, size_t& errAt) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < limit && !kSpecial[u[i]]) ++i;
  if (i >= limit) {
    out = s.substr(0, i);
    consumed = i;
    return true;
  }
  return decodeSlow(s, limit, rules, scratch, out, consumed, problem, errAt);
}

// Line feeds in s, eight bytes at a time.
size_t countLines(std::string_view s);

// Bytes after a cut that decode may need to finish what starts before it.
inline constexpr size_t kLookahead = kMaxReference + 4;

}  // namespace kavri::xml::detail
