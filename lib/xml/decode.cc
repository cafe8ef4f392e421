#include "xml/decode.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/format.h"
#include "xml/simd.h"

namespace kavri::xml::detail {

namespace {

bool isXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

enum class RefKind { Good, Unknown, Malformed };

// Reads the reference starting at s[0] == '&'. On Good, `len` is its length and the
// decoded character(s) are appended to out.
RefKind reference(std::string_view s, size_t& len, std::string& out) {
  size_t end = s.find(';', 1);
  // A missing ";" (npos) is beyond the bound too.
  if (end >= kMaxReference) return RefKind::Malformed;
  std::string_view name = s.substr(1, end - 1);
  len = end + 1;
  if (name.empty()) return RefKind::Malformed;
  if (name[0] == '#') {
    bool hex = name.size() > 1 && name[1] == 'x';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return RefKind::Malformed;
    uint32_t v = 0;
    for (char ch : digits) {
      int d;
      if (ch >= '0' && ch <= '9') {
        d = ch - '0';
      } else if (hex && ch >= 'a' && ch <= 'f') {
        d = ch - 'a' + 10;
      } else if (hex && ch >= 'A' && ch <= 'F') {
        d = ch - 'A' + 10;
      } else {
        return RefKind::Malformed;
      }
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      if (v > 0x10FFFF) return RefKind::Malformed;
    }
    if (!isXmlChar(v)) return RefKind::Malformed;
    appendUtf8(out, v);
    return RefKind::Good;
  }
  if (!isNameStart(static_cast<unsigned char>(name[0]))) return RefKind::Malformed;
  for (char ch : name) {
    if (!kNameChar[static_cast<unsigned char>(ch)]) return RefKind::Malformed;
  }
  static constexpr struct {
    std::string_view name;
    char ch;
  } kPredefined[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}};
  for (const auto& p : kPredefined) {
    if (name == p.name) {
      out += p.ch;
      return RefKind::Good;
    }
  }
  return RefKind::Unknown;
}

}  // namespace

size_t countLines(std::string_view s) {
  size_t n = 0, i = 0;
#if KAVRI_XML_SIMD
  // Sixteen bytes at a time: each line feed subtracts 1 (0xFF) from a byte counter, and the
  // counters are summed before any of them can wrap. Parser 2-4 % faster on bench/upgrade.sh;
  // see simd.h for the paths together.
  const __m128i nl = _mm_set1_epi8('\n');
  auto lineFeeds = [&](size_t at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at)), nl);
  };
  auto sum = [](__m128i acc) {
    __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    return static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  };
  // 64 bytes a step, each counter taking up to four line feeds, 63 steps before they are
  // summed: 1.5 % fewer instructions for the parser (callgrind, 4 MB product inf).
  while (i + 64 <= s.size()) {
    __m128i acc = _mm_setzero_si128();
    size_t stop = std::min(s.size() - 63, i + 63 * 64);
    for (; i < stop; i += 64) {
      acc = _mm_sub_epi8(acc, lineFeeds(i));
      acc = _mm_sub_epi8(acc, lineFeeds(i + 16));
      acc = _mm_sub_epi8(acc, lineFeeds(i + 32));
      acc = _mm_sub_epi8(acc, lineFeeds(i + 48));
    }
    n += sum(acc);
  }
  while (i + 16 <= s.size()) {
    __m128i acc = _mm_setzero_si128();
    size_t stop = std::min(s.size() - 15, i + 255 * 16);
    for (; i < stop; i += 16) acc = _mm_sub_epi8(acc, lineFeeds(i));
    n += sum(acc);
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    uint64_t x = w ^ (kOnes * '\n');  // bytes equal to '\n' become 0
    // High bit set exactly in the zero bytes of x.
    uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
    // Each marked byte becomes 1; the multiplication adds all eight into the top byte.
    n += static_cast<size_t>(((zero >> 7) * kOnes) >> 56);
  }
  for (; i < s.size(); ++i) n += s[i] == '\n';
  return n;
}

size_t utf8Length(const unsigned char* s, size_t avail) {
  unsigned char c = s[0];
  size_t n;
  uint32_t v;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    v = c & 0x07;
  } else {
    return 0;
  }
  if (avail < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i] & 0x3F);
  }
  // Overlong forms, surrogates and non-characters.
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF))) return 0;
  if (!isXmlChar(v)) return 0;
  return n;
}

bool decodeSlow(std::string_view s, size_t limit, const DecodeRules& rules, std::string& scratch,
                std::string_view& out, size_t& consumed, std::string& problem, size_t& errAt) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const size_t start = scratch.size();
  bool copying = false;
  size_t flushed = 0;  // s[flushed, i) is still to be copied once copying
  size_t i = 0;
  auto flush = [&] {
    scratch.append(s.data() + flushed, i - flushed);
    flushed = i;
    copying = true;
  };
  while (true) {
    i = skipPlain<false>(u, i, limit);
    if (i >= limit) break;
    unsigned char c = u[i];
    if (c >= 0x80) {
      size_t len = utf8Length(u + i, n - i);
      if (len == 0) {
        problem = "invalid UTF-8";
        errAt = i;
        return false;
      }
      i += len;
    } else if (c == '\r') {
      flush();
      scratch += '\n';
      i += (i + 1 < n && u[i + 1] == '\n') ? 2 : 1;
      flushed = i;
    } else if (c == '&') {
      if (!rules.references) {
        ++i;
        continue;
      }
      flush();
      size_t len = 0;
      RefKind k = reference(s.substr(i, kMaxReference), len, scratch);
      if (k == RefKind::Good) {
        i += len;
        flushed = i;
        continue;
      }
      if (rules.strict) {
        std::string_view shown = s.substr(i, k == RefKind::Unknown ? len : 16);
        problem =
            Format(k == RefKind::Unknown ? "undefined entity %q" : "malformed reference %q", shown);
        errAt = i;
        return false;
      }
      ++i;  // kept as written: the "&" is copied with the bytes after it
    } else if (c == '<') {
      if (rules.attribute) {
        problem = "\"<\" in an attribute value";
        errAt = i;
        return false;
      }
      ++i;
    } else if (c == ']') {
      if (rules.strict && !rules.attribute && rules.references && i + 2 < n && u[i + 1] == ']' &&
          u[i + 2] == '>') {
        problem = "\"]]>\" in text";
        errAt = i;
        return false;
      }
      ++i;
    } else {
      problem = Format("illegal character %q", s.substr(i, 1));
      errAt = i;
      return false;
    }
  }
  consumed = i;
  if (!copying) {
    out = s.substr(0, i);
    return true;
  }
  scratch.append(s.data() + flushed, i - flushed);
  out = std::string_view(scratch).substr(start);
  return true;
}

}  // namespace kavri::xml::detail
