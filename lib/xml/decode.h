#pragma once
// Character-level rules shared by the reader: which bytes may stand in text and attribute
// values, entity and character references, UTF-8 validation, line-end normalisation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xml/simd.h"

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
// tab and line feed, "\r", "&", "<", "]" (in text only, where "]]>" is an error; values skip
// its compare: 0.7 % fewer instructions) and every non-ASCII byte. Everything else is kept.
constexpr std::array<bool, 256> specialTable(bool quotes) {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\n';
  t['&'] = t['<'] = true;
  t[']'] = !quotes;
  for (int c = 0x80; c <= 0xFF; ++c) t[c] = true;
  t['"'] = t['\''] = quotes;
  return t;
}
inline constexpr std::array<bool, 256> kSpecial = specialTable(false);
// Where a quoted attribute value may end or needs work.
inline constexpr std::array<bool, 256> kValueStop = specialTable(true);

constexpr std::array<bool, 256> nameStartTable() {
  std::array<bool, 256> t = nameTable();
  for (int c = '0'; c <= '9'; ++c) t[c] = false;
  t['-'] = t['.'] = false;
  return t;
}
inline constexpr std::array<bool, 256> kNameStart = nameStartTable();

inline bool isNameStart(unsigned char c) { return kNameStart[c]; }

// Bytes that keep a start tag from being read whole: every control character (tab and line
// feed too), "&", "<" and every non-ASCII byte.
constexpr std::array<bool, 256> unusualTable() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c <= 0xFF; ++c) t[c] = true;
  t['&'] = t['<'] = true;
  return t;
}
inline constexpr std::array<bool, 256> kTagUnusual = unusualTable();

#if KAVRI_XML_SIMD
// Bit i is set when byte i of v is in kValueStop (Quotes) or kSpecial. A signed compare
// with 0x20 takes in the control characters and every byte from 0x80 up at once.
template <bool Quotes>
inline unsigned specialBits(__m128i v) {
  __m128i ctl = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  __m128i kept =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  __m128i m = _mm_andnot_si128(kept, ctl);
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  if constexpr (Quotes) {
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
  } else {
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(']')));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// Bit i is set when byte i of v is not in kNameChar: letters of either case (one range once
// folded), "-" to ":" but "/" (one range), "_", and every byte from 0x80 up (one signed
// compare). 17 operations where a compare per range and character took 22: the parser runs
// 1.7 % fewer instructions (callgrind, 4 MB product inf); its time moved within the noise.
inline unsigned notNameBits(__m128i v) {
  auto within = [](__m128i x, char lo, char hi) {  // lo <= x <= hi, x taken as unsigned
    __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(hi - lo))), d);
  };
  __m128i name = within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
  name = _mm_or_si128(name,
                      _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')), within(v, '-', ':')));
  name = _mm_or_si128(name, _mm_cmplt_epi8(v, _mm_setzero_si128()));  // 0x80 and up
  name = _mm_or_si128(name, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  return ~static_cast<unsigned>(_mm_movemask_epi8(name)) & 0xFFFF;
}
#endif

// What a start tag read whole needs to know of 64 of its bytes, bit i for byte i.
struct TagBits {
  uint64_t quote;    // "\""
  uint64_t close;    // ">"
  uint64_t unusual;  // in kTagUnusual
  uint64_t colon;    // ":"
};

// The bits of s[0, n), n <= 64. Sixteen bytes are looked at in one step where the build has
// SIMD and all 64 are present.
inline TagBits tagBits(const char* s, size_t n) {
  TagBits b{};
#if KAVRI_XML_SIMD
  if (n == 64) {
    for (unsigned k = 0; k < 64; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
      auto bits = [&](__m128i m) {
        return uint64_t{static_cast<unsigned>(_mm_movemask_epi8(m))} << k;
      };
      auto eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
      // The signed compare takes in the control characters and every byte from 0x80 up.
      b.unusual |= bits(
          _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_or_si128(eq('&'), eq('<'))));
      b.quote |= bits(eq('"'));
      b.close |= bits(eq('>'));
      b.colon |= bits(eq(':'));
    }
    return b;
  }
#endif
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    b.quote |= uint64_t{c == '"'} << i;
    b.close |= uint64_t{c == '>'} << i;
    b.unusual |= uint64_t{kTagUnusual[c]} << i;
    b.colon |= uint64_t{c == ':'} << i;
  }
  return b;
}

// The first offset from i on, below limit, of a byte in kValueStop (Quotes) or kSpecial;
// limit when there is none. Values and texts are mostly plain: sixteen bytes are looked at
// per step (parser 4 % faster on bench/upgrade.sh; see simd.h for the paths together).
template <bool Quotes>
inline size_t skipPlain(const unsigned char* u, size_t i, size_t limit) {
#if KAVRI_XML_SIMD
  for (; i + 16 <= limit; i += 16) {
    unsigned bits = specialBits<Quotes>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i)));
    if (bits) return i + static_cast<size_t>(__builtin_ctz(bits));
  }
#endif
  const std::array<bool, 256>& stop = Quotes ? kValueStop : kSpecial;
  while (i < limit && !stop[u[i]]) ++i;
  return i;
}

// Length of the valid UTF-8 sequence of an XML character starting at s[0] (a byte >= 0x80),
// or 0 when it is invalid, truncated, a surrogate, U+FFFE or U+FFFF.
size_t utf8Length(const unsigned char* s, size_t avail);

// How a run of document characters is turned into a value.
struct DecodeRules {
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
bool decodeSlow(std::string_view s, size_t limit, const DecodeRules& rules, std::string& scratch,
                std::string_view& out, size_t& consumed, std::string& problem, size_t& errAt);

// Most values and texts have nothing to change: that case is decided here, without a call.
inline bool decode(std::string_view s, size_t limit, const DecodeRules& rules, std::string& scratch,
                   std::string_view& out, size_t& consumed, std::string& problem, size_t& errAt) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = skipPlain<false>(u, 0, limit);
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
