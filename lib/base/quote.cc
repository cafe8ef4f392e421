#include "base/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kavri {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is invalid
// (overlong forms, surrogates and values beyond U+10FFFF are invalid).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

struct GraphicRange {
  char32_t first, last;
};

#include "base/quote_graphic.inc"

// Letters, marks, numbers, punctuation, symbols and the ASCII blank are written as they
// are; anything else (controls, format characters such as bidi marks, other blanks and
// separators, private use, unassigned code points) could hide or disguise text.
bool isPrintable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp != 0x7F;
  const auto* end = std::end(kGraphicRanges);
  const auto* it = std::upper_bound(std::begin(kGraphicRanges), end, cp,
                                    [](char32_t v, const GraphicRange& r) { return v < r.first; });
  return it != std::begin(kGraphicRanges) && cp <= (it - 1)->last;
}

void appendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

void appendCodePoint(std::string& out, char32_t cp) {
  int digits = cp > 0xFFFF ? 8 : 4;
  out += digits == 8 ? "\\U" : "\\u";
  for (int k = digits - 1; k >= 0; --k) out += kHex[(cp >> (4 * k)) & 0xF];
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\a':
        out += "\\a";
        ++i;
        continue;
      case '\b':
        out += "\\b";
        ++i;
        continue;
      case '\f':
        out += "\\f";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\v':
        out += "\\v";
        ++i;
        continue;
      default:
        break;
    }
    char32_t cp;
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0) {
      appendHexByte(out, static_cast<unsigned char>(c));
      ++i;
    } else if (!isPrintable(cp)) {
      if (cp < 0x80)
        appendHexByte(out, static_cast<unsigned char>(cp));
      else
        appendCodePoint(out, cp);
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out += '"';
  return out;
}

}  // namespace kavri
