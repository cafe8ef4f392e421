#pragma once
// The reader's state, shared by its two units: xml.cc (text, tags, the public operations)
// and markup.cc (declarations, processing instructions, comments, CDATA, directives).
#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "xml/decode.h"
#include "xml/xml.h"

namespace kavri::xml {

namespace detail {

inline constexpr size_t kReadChunk = 64 << 10;

// Whether tags are read whole where they can be (Reader::impl::wholeStartTag and the end
// tag's match). Only tests and fuzz targets turn it off, before any reader runs, to hold
// those paths to the byte-by-byte reading they stand in for.
inline bool readTagsWhole = true;
inline constexpr std::string_view kBom = "\xEF\xBB\xBF";

inline std::string_view localPart(std::string_view name) {
  size_t c = name.find(':');
  if (c != std::string_view::npos && c > 0 && c + 1 < name.size()) return name.substr(c + 1);
  return name;
}

// Where a name that starts at s[j] ends (j itself when no name starts there), with the
// offset of its first ":" and whether it has non-ASCII bytes, found in the same pass.
struct NameScan {
  size_t end;
  size_t colon = std::string_view::npos;
  bool wide = false;
};

inline NameScan scanName(const char* s, size_t j, size_t end) {
  NameScan r{j};
  if (j < end && isNameStart(static_cast<unsigned char>(s[j]))) {
#if KAVRI_XML_SIMD
    // Parser 1-4 % faster on bench/upgrade.sh; see xml/simd.h for the paths together.
    for (; j + 16 <= end; j += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
      unsigned stop = notNameBits(v);
      unsigned in = stop ? (1u << __builtin_ctz(stop)) - 1 : 0xFFFF;  // the name's bytes
      unsigned colons =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')))) & in;
      if (colons && r.colon == std::string_view::npos)
        r.colon = j + static_cast<size_t>(__builtin_ctz(colons));
      if (static_cast<unsigned>(_mm_movemask_epi8(v)) & in) r.wide = true;
      if (stop) {
        r.end = j + static_cast<size_t>(__builtin_ctz(stop));
        return r;
      }
    }
#endif
    unsigned char acc = 0;
    for (; j < end; ++j) {
      auto c = static_cast<unsigned char>(s[j]);
      if (!kNameChar[c]) break;
      if (c == ':' && r.colon == std::string_view::npos) r.colon = j;
      acc |= c;
    }
    r.end = j;
    r.wide = r.wide || acc >= 0x80;
  }
  return r;
}

// The local part of a name starting at s[start], from its scan.
inline std::string_view localOf(const char* s, size_t start, const NameScan& n) {
  if (n.colon != std::string_view::npos && n.colon > start && n.colon + 1 < n.end)
    return std::string_view(s + n.colon + 1, n.end - n.colon - 1);
  return std::string_view(s + start, n.end - start);
}

// Offset of the first invalid UTF-8 byte of a name, or npos.
inline size_t badUtf8(std::string_view name) {
  const auto* u = reinterpret_cast<const unsigned char*>(name.data());
  for (size_t i = 0; i < name.size();) {
    if (u[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = utf8Length(u + i, name.size() - i);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

inline bool equalsFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

}  // namespace detail

using namespace detail;

struct Reader::impl {
  enum class State { Content, Comment, PI, Doctype, CData, End };
  // What one step of the reader achieved.
  enum class Outcome { Token, Again, Wait, Fail };

  impl(Mode m, Source src, Limits l) : strict(m == Mode::Strict), lim(l), source(std::move(src)) {
    // Room for a piece of text and the bytes needed to finish it.
    lim.maxTokenBytes = std::max(lim.maxTokenBytes, 4 * kLookahead);
  }

  bool strict;
  bool skipText = false;
  Limits lim;
  Source source;

  // Unread bytes are buf[pos, size). Bytes before pos are dropped when more arrive.
  std::string buf;
  size_t pos = 0;
  bool finished = false;
  int64_t discarded = 0;       // bytes dropped from the front of buf so far
  int64_t discardedLines = 0;  // line feeds among them

  State st = State::Content;
  bool started = false;  // the byte-order mark has been looked for
  size_t docStart = 0;   // where an XML declaration may stand
  size_t resume = 0;     // bytes after pos already scanned for the construct at pos
  // Document type declarations and other directives: "[" nesting, open quote, comment.
  int dtDepth = 0, dtQuote = 0, dtMark = 0, dtDashes = 0;
  bool dtComment = false;

  std::optional<Error> err;
  bool rootSeen = false, doctypeSeen = false;
  bool selfClosePending = false, closePending = false;
  size_t selfCloseLocal = 0;  // where the self-closed element's local name starts in it
  std::string toClose;        // lenient: the end tag still to be applied

  // Names of the open elements, one after another, in stackBytes[0, stackLen); the string
  // only grows, with room to spare for pushName's fixed-size copies.
  std::string stackBytes;
  size_t stackLen = 0;
  std::vector<size_t> stackStarts;
  bool popPending = false;

  // Where the token being read goes: the value Next returns, so it is never copied.
  Token* tok = nullptr;
  std::vector<Attr> attrs;
  std::string scratch;

  std::string_view top() const {
    return std::string_view(stackBytes.data() + stackStarts.back(), stackLen - stackStarts.back());
  }

  // Puts a name of buf on the stack. Most names are short and have 16 bytes of buf from their
  // start: those are copied 16 bytes at once, without a call. Opening an element takes 2.8 %
  // fewer instructions for the parser than appending to the string (callgrind, 4 MB product
  // inf).
  void pushName(std::string_view name) {
    constexpr size_t kCopy = 16;
    const size_t at = stackLen;
    if (stackBytes.size() - at < name.size() + kCopy)
      stackBytes.resize(std::max(2 * stackBytes.size(), at + name.size() + 64 + kCopy));
    char* d = stackBytes.data() + at;
    if (name.size() <= kCopy && name.data() + kCopy <= buf.data() + buf.size()) {
      std::memcpy(d, name.data(), kCopy);
    } else {
      std::memcpy(d, name.data(), name.size());
    }
    stackStarts.push_back(at);
    stackLen = at + name.size();
  }

  int64_t lineAt(size_t at) const {
    return discardedLines + static_cast<int64_t>(countLines(std::string_view(buf).substr(0, at))) +
           1;
  }

  Outcome fail(size_t at, std::string_view problem) {
    err = Error(Format("XML syntax error on line %d: %s", lineAt(at), problem));
    return Outcome::Fail;
  }

  void compact() {
    if (pos == 0) return;
    discardedLines += static_cast<int64_t>(countLines(std::string_view(buf).substr(0, pos)));
    discarded += static_cast<int64_t>(pos);
    buf.erase(0, pos);
    pos = 0;
  }

  Outcome pull() {
    compact();
    size_t old = buf.size();
    // The source writes straight into the buffer, which is not cleared first.
    Result<size_t> n = size_t{0};
    buf.resize_and_overwrite(old + kReadChunk, [&](char* data, size_t) {
      n = source(data + old, kReadChunk);
      return old + (n ? std::min(*n, kReadChunk) : 0);
    });
    if (!n) {
      err = n.error();
      return Outcome::Fail;
    }
    if (*n == 0) finished = true;
    return Outcome::Again;
  }

  Outcome emitTag(Kind kind, std::string_view name, std::string_view local,
                  std::span<const Attr> tagAttrs = {}) {
    *tok = Token{kind, name, local, tagAttrs, {}};
    return Outcome::Token;
  }

  Outcome emitText(std::string_view text) {
    if (skipText) return Outcome::Again;
    *tok = Token{Kind::Text, {}, {}, {}, text};
    return Outcome::Token;
  }

  Outcome emitEnd() { return emitTag(Kind::End, {}, {}); }

  // The end tag's name views the name stack, so the element leaves the stack only when the
  // next token is asked for (dropPopped).
  Outcome popEnd() {
    std::string_view name = top();
    popPending = true;
    return emitTag(Kind::EndTag, name, localPart(name));
  }

  // The end of a self-closed element, whose local name is known from its start tag: 0.8 %
  // fewer instructions than looking for its ":" again (callgrind, 4 MB product inf).
  Outcome popSelfClosed() {
    std::string_view name = top();
    popPending = true;
    return emitTag(Kind::EndTag, name, name.substr(selfCloseLocal));
  }

  void dropPopped() {
    popPending = false;
    stackLen = stackStarts.back();
    stackStarts.pop_back();
  }

  // Applies the end tag that closed an inner element first (lenient mode).
  Outcome applyClose() {
    if (stackStarts.empty()) return fail(pos, Format("unexpected end tag %q", toClose));
    if (top() == toClose) closePending = false;
    return popEnd();
  }

  Outcome step() {
    switch (st) {
      case State::Content:
        return content();
      case State::Comment:
        return comment();
      case State::PI:
        return skipPI();
      case State::Doctype:
        return doctype();
      case State::CData:
        return cdata();
      case State::End:
        return emitEnd();
    }
    return Outcome::Fail;
  }

  Outcome content();
  Outcome text();
  Outcome startTag();
  bool wholeStartTag(Outcome& out);
  Outcome openElement(std::string_view name, std::string_view local, size_t end, bool selfClose);
  Outcome endTag();
  Outcome processingInstruction();
  Outcome declaration(size_t end);
  Outcome bang();
  Outcome comment();
  Outcome skipPI();
  Outcome doctype();
  Outcome cdata();
  Outcome endOfDocument();
};

}  // namespace kavri::xml
