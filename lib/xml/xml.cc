#include "xml/xml.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "xml/decode.h"

namespace kavri::xml {

using namespace detail;

namespace {

constexpr size_t kReadChunk = 64 << 10;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view localPart(std::string_view name) {
  size_t c = name.find(':');
  if (c != std::string_view::npos && c > 0 && c + 1 < name.size()) return name.substr(c + 1);
  return name;
}

size_t scanName(const char* s, size_t j, size_t end) {
  if (j < end && isNameStart(static_cast<unsigned char>(s[j]))) {
    ++j;
    while (j < end && kNameChar[static_cast<unsigned char>(s[j])]) ++j;
  }
  return j;
}

// Offset of the first invalid UTF-8 byte of a name, or npos.
size_t badUtf8(std::string_view name) {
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

Token makeToken(Kind kind, std::string_view name = {}, std::span<const Attr> attrs = {},
                std::string_view text = {}) {
  Token t;
  t.kind = kind;
  t.name = name;
  t.local = localPart(name);
  t.attrs = attrs;
  t.text = text;
  return t;
}

bool equalsFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

}  // namespace

struct Reader::impl {
  enum class state { Content, Comment, PI, Doctype, CData, End };
  // What one step of the reader achieved.
  enum class res { Token, Again, Wait, Fail };

  impl(Mode m, Source src, Limits l) : strict(m == Mode::Strict), lim(l), source(std::move(src)) {}

  bool strict;
  Limits lim;
  Source source;

  // Unread bytes are buf[pos, size). Bytes before pos are dropped when more arrive.
  std::string buf;
  size_t pos = 0;
  bool finished = false;
  int64_t discarded = 0;       // bytes dropped from the front of buf so far
  int64_t discardedLines = 0;  // line feeds among them

  state st = state::Content;
  bool started = false;  // the byte-order mark has been looked for
  size_t docStart = 0;   // where an XML declaration may stand
  size_t resume = 0;     // bytes after pos already scanned for the construct at pos
  // Document type declarations and other directives: "[" nesting, open quote, comment.
  int dtDepth = 0, dtQuote = 0, dtMark = 0, dtDashes = 0;
  bool dtComment = false;

  std::optional<Error> err;
  bool rootSeen = false, doctypeSeen = false;
  bool selfClosePending = false, closePending = false;
  std::string toClose;  // lenient: the end tag still to be applied

  std::string stackBytes;  // names of the open elements, one after another
  std::vector<size_t> stackStarts;
  std::string popped;

  Token tok;
  std::vector<Attr> attrs;
  std::string scratch;
  std::vector<std::string_view> sortedNames;

  std::string_view top() const { return std::string_view(stackBytes).substr(stackStarts.back()); }

  int64_t lineAt(size_t at) const {
    return discardedLines + static_cast<int64_t>(countLines(std::string_view(buf).substr(0, at))) +
           1;
  }

  res fail(size_t at, std::string_view problem) {
    err = Error(Format("XML syntax error on line %d: %s", lineAt(at), problem));
    return res::Fail;
  }

  void compact() {
    if (pos == 0) return;
    discardedLines += static_cast<int64_t>(countLines(std::string_view(buf).substr(0, pos)));
    discarded += static_cast<int64_t>(pos);
    buf.erase(0, pos);
    pos = 0;
  }

  res pull() {
    compact();
    size_t old = buf.size();
    buf.resize(old + kReadChunk);
    Result<size_t> n = source(buf.data() + old, kReadChunk);
    if (!n) {
      buf.resize(old);
      err = n.error();
      return res::Fail;
    }
    buf.resize(old + std::min(*n, kReadChunk));
    if (*n == 0) finished = true;
    return res::Again;
  }

  res emit(Token t) {
    tok = t;
    return res::Token;
  }

  res popEnd() {
    popped.assign(top());
    stackBytes.resize(stackStarts.back());
    stackStarts.pop_back();
    return emit(makeToken(Kind::EndTag, popped));
  }

  // Applies the end tag that closed an inner element first (lenient mode).
  res applyClose() {
    if (stackStarts.empty()) return fail(pos, Format("unexpected end tag %q", toClose));
    if (top() == toClose) closePending = false;
    return popEnd();
  }

  res step() {
    switch (st) {
      case state::Content:
        return content();
      case state::Comment:
        return comment();
      case state::PI:
        return skipPI();
      case state::Doctype:
        return doctype();
      case state::CData:
        return cdata();
      case state::End:
        return emit(makeToken(Kind::End));
    }
    return res::Fail;
  }

  res content();
  res text();
  res startTag();
  res endTag();
  res processingInstruction();
  res declaration(size_t end);
  res bang();
  res comment();
  res skipPI();
  res doctype();
  res cdata();
  res endOfDocument();
};

Reader::impl::res Reader::impl::content() {
  size_t avail = buf.size() - pos;
  if (!started) {
    if (avail < kBom.size() && !finished && kBom.starts_with(std::string_view(buf).substr(pos)))
      return res::Wait;
    started = true;
    if (std::string_view(buf).substr(pos).starts_with(kBom)) {
      pos += kBom.size();
      docStart = kBom.size();
      return res::Again;
    }
  }
  if (avail == 0) return finished ? endOfDocument() : res::Wait;
  const char* s = buf.data() + pos;
  if (s[0] != '<') return text();
  if (avail < 2) return finished ? fail(pos, "unexpected end of document after \"<\"") : res::Wait;
  switch (s[1]) {
    case '/':
      return endTag();
    case '?':
      return processingInstruction();
    case '!':
      return bang();
    default:
      return startTag();
  }
}

Reader::impl::res Reader::impl::endOfDocument() {
  if (!stackStarts.empty())
    return fail(pos, Format("unexpected end of document: element %q is not closed", top()));
  if (strict && !rootSeen) return fail(pos, "no root element");
  st = state::End;
  return emit(makeToken(Kind::End));
}

Reader::impl::res Reader::impl::text() {
  const char* s = buf.data() + pos;
  size_t avail = buf.size() - pos;
  const void* lt = std::memchr(s + resume, '<', avail - resume);
  size_t limit;
  if (lt) {
    limit = static_cast<size_t>(static_cast<const char*>(lt) - s);
  } else if (finished) {
    limit = avail;
  } else if (avail >= lim.maxTokenBytes) {
    // Deliver this much now; what starts before the cut is finished from the bytes after it.
    limit = avail - kLookahead;
  } else {
    resume = avail;
    return res::Wait;
  }
  resume = 0;
  if (strict && stackStarts.empty()) {
    // Checked first: every fault decode can find is at a byte that is not white space.
    for (size_t i = 0; i < limit; ++i) {
      if (!isSpace(static_cast<unsigned char>(s[i]))) {
        std::string_view shown(s + i, std::min<size_t>(limit - i, 40));
        return fail(pos + i, Format("text outside the root element: %q", shown));
      }
    }
  }
  std::string_view all(s, lt ? limit : avail);
  scratch.clear();
  scratch.reserve(all.size());
  std::string_view out;
  std::string problem;
  size_t used = 0, at = 0;
  if (!decode(all, limit, {.strict = strict, .attribute = false, .references = true}, scratch, out,
              used, problem, at))
    return fail(pos + at, problem);
  pos += used;
  return emit(makeToken(Kind::Text, {}, {}, out));
}

Reader::impl::res Reader::impl::startTag() {
  const char* s = buf.data() + pos;
  const size_t avail = buf.size() - pos;
  const bool mayWait = !finished && avail < lim.maxTokenBytes;
  // After an incomplete attempt, only a new ">" can complete the tag: until one arrives
  // (or the end, or the size limit) there is no need to read it again.
  if (resume > 0 && mayWait && !std::memchr(s + resume, '>', avail - resume)) {
    resume = avail;
    return res::Wait;
  }
  // One pass over the tag, reading no further than `limit`. Running into it means the tag
  // is incomplete; every error is decided by bytes before it, so the outcome is the same
  // however the input is split.
  const size_t limit = std::min(avail, lim.maxTokenBytes);
  auto incomplete = [&]() -> res {
    if (!mayWait) {
      return fail(pos, avail >= lim.maxTokenBytes
                           ? Format("tag longer than %d bytes", lim.maxTokenBytes)
                           : std::string("unexpected end of document inside a tag"));
    }
    resume = avail;
    return res::Wait;
  };
  auto spaceAt = [&](size_t j) { return isSpace(static_cast<unsigned char>(s[j])); };

  size_t j = scanName(s, 1, limit);
  if (j == limit) return incomplete();
  if (j == 1) return fail(pos + 1, Format("unexpected %q after \"<\"", std::string_view(s + 1, 1)));
  std::string_view name(s + 1, j - 1);
  if (size_t bad = badUtf8(name); bad != std::string_view::npos)
    return fail(pos + 1 + bad, "invalid UTF-8 in a name");
  attrs.clear();
  scratch.clear();
  scratch.reserve(limit);  // decoded values are never longer than the tag: views stay valid
  bool selfClose = false;
  size_t end;
  for (;;) {
    size_t before = j;
    while (j < limit && spaceAt(j)) ++j;
    if (j == limit) return incomplete();
    if (s[j] == '>') {
      end = j;
      break;
    }
    if (s[j] == '/') {
      if (j + 1 == limit) return incomplete();
      if (s[j + 1] == '>') {
        selfClose = true;
        end = j + 1;
        break;
      }
      return fail(pos + j, Format("unexpected \"/\" in tag %q", name));
    }
    if (strict && j == before)
      return fail(pos + j, Format("missing white space before an attribute in tag %q", name));
    size_t an = scanName(s, j, limit);
    if (an == limit) return incomplete();
    if (an == j)
      return fail(pos + j, Format("unexpected %q in tag %q", std::string_view(s + j, 1), name));
    std::string_view attrName(s + j, an - j);
    if (size_t bad = badUtf8(attrName); bad != std::string_view::npos)
      return fail(pos + j + bad, "invalid UTF-8 in a name");
    j = an;
    size_t k = j;
    while (k < limit && spaceAt(k)) ++k;
    if (k == limit) return incomplete();
    std::string_view value = attrName;
    if (s[k] == '=') {
      j = k + 1;
      while (j < limit && spaceAt(j)) ++j;
      if (j == limit) return incomplete();
      std::string_view raw;
      size_t rawAt;
      if (s[j] == '"' || s[j] == '\'') {
        rawAt = j + 1;
        const void* close = std::memchr(s + rawAt, s[j], limit - rawAt);
        if (!close) return incomplete();
        raw = std::string_view(s + rawAt,
                               static_cast<size_t>(static_cast<const char*>(close) - (s + rawAt)));
        j = rawAt + raw.size() + 1;
      } else {
        if (strict) return fail(pos + j, Format("value of attribute %q is not quoted", attrName));
        rawAt = j;
        while (j < limit && !spaceAt(j) && s[j] != '>') ++j;
        if (j == limit) return incomplete();
        if (s[j] == '>' && j > rawAt && s[j - 1] == '/') --j;  // "/>" ends the tag
        raw = std::string_view(s + rawAt, j - rawAt);
      }
      std::string problem;
      size_t used = 0, at = 0;
      if (!decode(raw, raw.size(), {.strict = strict, .attribute = true, .references = true},
                  scratch, value, used, problem, at))
        return fail(pos + rawAt + at, problem);
    } else if (strict) {
      return fail(pos + j, Format("attribute %q has no value", attrName));
    }
    if (attrs.size() == lim.maxAttributes)
      return fail(pos + j, Format("more than %d attributes in tag %q", lim.maxAttributes, name));
    attrs.push_back(Attr{.name = attrName, .local = localPart(attrName), .value = value});
  }
  resume = 0;
  if (strict && attrs.size() > 1) {
    sortedNames.clear();
    for (const Attr& a : attrs) sortedNames.push_back(a.name);
    std::sort(sortedNames.begin(), sortedNames.end());
    auto dup = std::adjacent_find(sortedNames.begin(), sortedNames.end());
    if (dup != sortedNames.end())
      return fail(pos, Format("attribute %q repeated in tag %q", *dup, name));
  }
  if (strict && stackStarts.empty() && rootSeen)
    return fail(pos, Format("element %q after the root element", name));
  if (stackStarts.size() >= lim.maxDepth)
    return fail(pos, Format("elements nested deeper than %d levels", lim.maxDepth));
  if (stackBytes.size() + name.size() > lim.maxTokenBytes)
    return fail(pos, Format("names of open elements longer than %d bytes", lim.maxTokenBytes));
  rootSeen = true;
  stackStarts.push_back(stackBytes.size());
  stackBytes.append(name);
  pos += end + 1;
  selfClosePending = selfClose;
  return emit(makeToken(Kind::StartTag, name, attrs));
}

Reader::impl::res Reader::impl::endTag() {
  const char* s = buf.data() + pos;
  size_t avail = buf.size() - pos;
  const void* gt = std::memchr(s + resume, '>', avail - resume);
  size_t end = gt ? static_cast<size_t>(static_cast<const char*>(gt) - s) : avail;
  if (end >= lim.maxTokenBytes)
    return fail(pos, Format("tag longer than %d bytes", lim.maxTokenBytes));
  if (!gt) {
    if (finished) return fail(pos, "unexpected end of document inside an end tag");
    resume = avail;
    return res::Wait;
  }
  resume = 0;
  size_t j = scanName(s, 2, end);
  if (j == 2) return fail(pos + 2, "expected an element name after \"</\"");
  std::string_view name(s + 2, j - 2);
  if (size_t bad = badUtf8(name); bad != std::string_view::npos)
    return fail(pos + 2 + bad, "invalid UTF-8 in a name");
  while (j < end && isSpace(static_cast<unsigned char>(s[j]))) ++j;
  if (j != end)
    return fail(pos + j, Format("unexpected %q in end tag %q", std::string_view(s + j, 1), name));
  if (stackStarts.empty()) return fail(pos, Format("unexpected end tag %q", name));
  if (top() != name) {
    if (strict) return fail(pos, Format("element %q closed by %q", top(), name));
    toClose.assign(name);
    closePending = true;
  }
  pos += end + 1;
  return popEnd();
}

Reader::impl::res Reader::impl::processingInstruction() {
  const char* s = buf.data() + pos;
  size_t avail = buf.size() - pos;
  size_t j = 2;
  while (j < avail && kNameChar[static_cast<unsigned char>(s[j])]) ++j;
  if (j >= lim.maxTokenBytes)
    return fail(pos,
                Format("processing instruction target longer than %d bytes", lim.maxTokenBytes));
  if (j == avail) {
    return finished ? fail(pos, "unexpected end of document inside a processing instruction")
                    : res::Wait;
  }
  std::string_view target(s + 2, j - 2);
  if (target.empty() || !isNameStart(static_cast<unsigned char>(target[0])))
    return fail(pos + 2, "expected a target name after \"<?\"");
  if (target == "xml") {
    if (strict && discarded + static_cast<int64_t>(pos) != static_cast<int64_t>(docStart))
      return fail(pos, "XML declaration not at the start of the document");
    // The declaration is read whole: find "?>".
    size_t q = j;
    for (;;) {
      const void* m = std::memchr(s + q, '?', avail - q);
      if (!m) break;
      q = static_cast<size_t>(static_cast<const char*>(m) - s);
      if (q + 1 < avail && s[q + 1] == '>') {
        if (q + 2 > lim.maxTokenBytes) break;
        return declaration(q);
      }
      ++q;
    }
    if (avail >= lim.maxTokenBytes)
      return fail(pos, Format("XML declaration longer than %d bytes", lim.maxTokenBytes));
    return finished ? fail(pos, "unexpected end of document inside the XML declaration")
                    : res::Wait;
  }
  if (strict && equalsFold(target, "xml"))
    return fail(pos + 2, Format("reserved processing instruction target %q", target));
  if (strict && !isSpace(static_cast<unsigned char>(s[j])) && s[j] != '?')
    return fail(pos + j, Format("unexpected %q after processing instruction target %q",
                                std::string_view(s + j, 1), target));
  pos += j;
  resume = 0;
  st = state::PI;
  return res::Again;
}

// The XML declaration from pos to the "?>" at pos + end.
Reader::impl::res Reader::impl::declaration(size_t end) {
  const char* s = buf.data() + pos;
  size_t j = 5;
  bool version = false;
  for (;;) {
    size_t before = j;
    while (j < end && isSpace(static_cast<unsigned char>(s[j]))) ++j;
    if (j == end) break;
    size_t n = scanName(s, j, end);
    size_t k = n;
    while (k < end && isSpace(static_cast<unsigned char>(s[k]))) ++k;
    bool ok = n > j && j > before && k < end && s[k] == '=';
    if (ok) {
      ++k;
      while (k < end && isSpace(static_cast<unsigned char>(s[k]))) ++k;
      ok = k < end && (s[k] == '"' || s[k] == '\'');
    }
    const char* close =
        ok ? static_cast<const char*>(std::memchr(s + k + 1, s[k], end - k - 1)) : nullptr;
    if (!close) {
      if (strict) return fail(pos + j, "malformed XML declaration");
      break;
    }
    std::string_view key(s + j, n - j);
    std::string_view value(s + k + 1, static_cast<size_t>(close - (s + k + 1)));
    if (key == "version") {
      version = true;
      if (value != "1.0") return fail(pos + k, Format("unsupported XML version %q", value));
    } else if (key == "encoding") {
      if (!equalsFold(value, "utf-8"))
        return fail(pos + k, Format("unsupported encoding %q", value));
    }
    j = static_cast<size_t>(close - s) + 1;
  }
  if (strict && !version) return fail(pos, "XML declaration without a version");
  pos += end + 2;
  return res::Again;
}

Reader::impl::res Reader::impl::bang() {
  static constexpr std::string_view kComment = "<!--", kCData = "<![CDATA[", kDoctype = "<!DOCTYPE";
  std::string_view head = std::string_view(buf).substr(pos, kCData.size());
  // Waiting for the longest keyword keeps the outcome and its message the same however
  // the bytes are split.
  if (head.size() < kCData.size() && !finished) return res::Wait;
  if (head.starts_with(kComment)) {
    pos += kComment.size();
    resume = 0;
    st = state::Comment;
    return res::Again;
  }
  if (head.starts_with(kCData)) {
    if (strict && stackStarts.empty()) return fail(pos, "CDATA section outside the root element");
    pos += kCData.size();
    resume = 0;
    st = state::CData;
    return res::Again;
  }
  bool isDoctype = head.starts_with(kDoctype);
  if (strict && !isDoctype) return fail(pos, Format("unknown markup %q", head));
  if (strict && (rootSeen || doctypeSeen))
    return fail(pos, "document type declaration not before the root element");
  doctypeSeen = doctypeSeen || isDoctype;
  // Other directives are skipped like a document type declaration, never interpreted.
  pos += isDoctype ? kDoctype.size() : 2;
  dtDepth = dtQuote = dtMark = dtDashes = 0;
  dtComment = false;
  st = state::Doctype;
  return res::Again;
}

Reader::impl::res Reader::impl::comment() {
  const char* s = buf.data() + pos;
  size_t avail = buf.size() - pos;
  size_t i = resume;
  for (;;) {
    const void* m = std::memchr(s + i, '-', avail - i);
    if (!m) {
      i = avail;
      break;
    }
    i = static_cast<size_t>(static_cast<const char*>(m) - s);
    if (i + 2 >= avail) break;  // too few bytes to tell
    if (s[i + 1] != '-') {
      ++i;
      continue;
    }
    if (s[i + 2] == '>') {
      pos += i + 3;
      resume = 0;
      st = state::Content;
      return res::Again;
    }
    if (strict) return fail(pos + i, "\"--\" in a comment");
    ++i;
  }
  if (finished) return fail(buf.size(), "unexpected end of document inside a comment");
  // Nothing before i is needed again: a long comment costs no memory.
  pos += i;
  resume = 0;
  return res::Wait;
}

Reader::impl::res Reader::impl::skipPI() {
  const char* s = buf.data() + pos;
  size_t avail = buf.size() - pos;
  size_t i = resume;
  for (;;) {
    const void* m = std::memchr(s + i, '?', avail - i);
    if (!m) {
      i = avail;
      break;
    }
    i = static_cast<size_t>(static_cast<const char*>(m) - s);
    if (i + 1 >= avail) break;
    if (s[i + 1] == '>') {
      pos += i + 2;
      resume = 0;
      st = state::Content;
      return res::Again;
    }
    ++i;
  }
  if (finished)
    return fail(buf.size(), "unexpected end of document inside a processing instruction");
  pos += i;
  resume = 0;
  return res::Wait;
}

Reader::impl::res Reader::impl::doctype() {
  // Byte by byte, keeping only the nesting state, so an internal subset of any size is
  // skipped in bounded memory. Its declarations (entities included) are never used.
  for (size_t i = pos; i < buf.size(); ++i) {
    char c = buf[i];
    if (dtComment) {
      if (c == '>' && dtDashes >= 2) dtComment = false;
      dtDashes = c == '-' ? dtDashes + 1 : 0;
      continue;
    }
    if (dtQuote) {
      if (c == dtQuote) dtQuote = 0;
      continue;
    }
    // dtMark counts the characters of "<!--" seen so far.
    if (dtMark == 1 && c == '!') {
      dtMark = 2;
      continue;
    }
    if (dtMark >= 2 && c == '-') {
      if (++dtMark == 4) {
        dtComment = true;
        dtMark = 0;
        dtDashes = 0;
      }
      continue;
    }
    dtMark = c == '<' ? 1 : 0;
    if (c == '"' || c == '\'') {
      dtQuote = c;
    } else if (c == '[') {
      ++dtDepth;
    } else if (c == ']') {
      if (dtDepth > 0) --dtDepth;
    } else if (c == '>' && dtDepth == 0) {
      pos = i + 1;
      st = state::Content;
      return res::Again;
    }
  }
  if (finished)
    return fail(buf.size(), "unexpected end of document inside a document type declaration");
  pos = buf.size();
  return res::Wait;
}

Reader::impl::res Reader::impl::cdata() {
  const char* s = buf.data() + pos;
  size_t avail = buf.size() - pos;
  std::string_view all(s, avail);
  size_t k = all.find("]]>", resume);
  size_t limit;
  if (k != std::string_view::npos) {
    limit = k;
    all = all.substr(0, k);
  } else if (finished) {
    // A fault in the characters comes before the missing end, however the input was split.
    limit = avail;
  } else if (avail >= lim.maxTokenBytes) {
    limit = avail - kLookahead;  // leaves any "]]" that may begin the end marker
  } else {
    resume = avail >= 2 ? avail - 2 : 0;
    return res::Wait;
  }
  resume = 0;
  scratch.clear();
  scratch.reserve(all.size());
  std::string_view out;
  std::string problem;
  size_t used = 0, at = 0;
  if (!decode(all, limit, {.strict = strict, .attribute = false, .references = false}, scratch, out,
              used, problem, at))
    return fail(pos + at, problem);
  if (k == std::string_view::npos && finished)
    return fail(buf.size(), "unexpected end of document inside a CDATA section");
  pos += used;
  if (k != std::string_view::npos) {
    pos += 3;
    st = state::Content;
  }
  if (out.empty()) return res::Again;
  return emit(makeToken(Kind::Text, {}, {}, out));
}

Reader::Reader(Mode mode, Limits limits) : p(std::make_unique<impl>(mode, nullptr, limits)) {}

Reader::Reader(Mode mode, Source source, Limits limits)
    : p(std::make_unique<impl>(mode, std::move(source), limits)) {}

Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

void Reader::Feed(std::string_view bytes) {
  assert(!p->finished);
  if (bytes.empty()) return;
  p->compact();
  p->buf.append(bytes);
}

void Reader::Finish() { p->finished = true; }

Result<Token> Reader::Next() {
  impl& r = *p;
  if (r.err) return std::unexpected(*r.err);
  impl::res got;
  if (r.selfClosePending) {
    r.selfClosePending = false;
    got = r.popEnd();
  } else if (r.closePending) {
    got = r.applyClose();
  } else {
    for (;;) {
      got = r.step();
      if (got == impl::res::Again) continue;
      if (got != impl::res::Wait) break;
      assert(!r.finished);
      if (!r.source) return makeToken(Kind::NeedInput);
      got = r.pull();
      if (got == impl::res::Fail) break;
    }
  }
  if (got == impl::res::Fail) return std::unexpected(*r.err);
  return r.tok;
}

int64_t Reader::Line() const { return p->lineAt(p->pos); }

}  // namespace kavri::xml
