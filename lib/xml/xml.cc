#include "xml/xml.h"

#include "xml/reader.h"

namespace kavri::xml {

Reader::impl::Outcome Reader::impl::content() {
  size_t avail = buf.size() - pos;
  if (!started) {
    if (avail < kBom.size() && !finished && kBom.starts_with(std::string_view(buf).substr(pos)))
      return Outcome::Wait;
    started = true;
    if (std::string_view(buf).substr(pos).starts_with(kBom)) {
      pos += kBom.size();
      docStart = kBom.size();
      return Outcome::Again;
    }
  }
  if (avail == 0) return finished ? endOfDocument() : Outcome::Wait;
  const char* s = buf.data() + pos;
  if (s[0] != '<') return text();
  if (avail < 2)
    return finished ? fail(pos, "unexpected end of document after \"<\"") : Outcome::Wait;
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

Reader::impl::Outcome Reader::impl::endOfDocument() {
  if (!stackStarts.empty())
    return fail(pos, Format("unexpected end of document: element %q is not closed", top()));
  // A document without a root element (nothing, white space, a declaration, comments) ends
  // normally too: an empty product list is no fault.
  st = State::End;
  return emitEnd();
}

Reader::impl::Outcome Reader::impl::text() {
  const char* s = buf.data() + pos;
  size_t avail = buf.size() - pos;
  // Most texts are a line feed and indentation before the next tag: nothing in them can be
  // wrong or need decoding. Looked for in the first bytes only, so a long text is not read
  // again each time more of it arrives.
  {
    const size_t cap = std::min<size_t>(avail, 64);
    size_t i = 0;
#if KAVRI_XML_SIMD
    // Sixteen bytes in one step: 1.1 % fewer instructions (callgrind, 4 MB product inf), 2.1 %
    // less time (150 interleaved rounds, 20 MB).
    if (cap >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      __m128i w = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                               _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
      unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(w)) & 0xFFFF;
      i = other ? static_cast<size_t>(__builtin_ctz(other)) : 16;
    }
#endif
    while (i < cap && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t')) ++i;
    if (i > 0 && i < cap && s[i] == '<') {
      resume = 0;
      pos += i;
      return emitText(std::string_view(s, i));
    }
  }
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
    return Outcome::Wait;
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
  return emitText(out);
}

namespace {

// The longest start tag read whole; longer ones take the byte-by-byte path.
constexpr size_t kWholeTagMax = 512;
constexpr size_t kWholeTagWords = kWholeTagMax / 64;

// Where the name running on from u[j], a name byte, ends. The name's end is a byte that is
// not a name byte, and no byte after it is read: four bytes are tried per step, 0.9 % fewer
// instructions for the parser than one (callgrind, 4 MB product inf).
size_t nameEnd(const unsigned char* u, size_t j) {
  for (;; j += 4) {
    if (!kNameChar[u[j + 1]]) return j + 1;
    if (!kNameChar[u[j + 2]]) return j + 2;
    if (!kNameChar[u[j + 3]]) return j + 3;
    if (!kNameChar[u[j + 4]]) return j + 4;
  }
}

// The first set bit at or after `from` in the bit set of `words` words; words * 64 if none.
size_t nextBit(const uint64_t* m, size_t words, size_t from) {
  size_t w = from >> 6;
  if (w >= words) return words * 64;
  uint64_t x = m[w] & (~uint64_t{0} << (from & 63));
  while (x == 0) {
    if (++w == words) return words * 64;
    x = m[w];
  }
  return w * 64 + static_cast<size_t>(__builtin_ctzll(x));
}

}  // namespace

// Most start tags are already whole in the buffer and plain: name="value" pairs with
// spaces between, nothing to decode. Such a tag is read here from bit sets of its bytes
// (its ">", quotes, ":" and bytes that need a closer look), found sixteen at a time, so
// that values are never scanned and no step checks for the buffer's end: 7.5 % fewer
// instructions for the parser (callgrind, 4 MB product inf). Anything else (a tag not yet
// whole, references, other quotes or white space, non-ASCII bytes, errors) returns false
// having changed nothing, and startTag reads the tag byte by byte; it accepts every tag
// accepted here with the same attributes, so results and error texts are the same.
bool Reader::impl::wholeStartTag(Outcome& out) {
  const char* s = buf.data() + pos;
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  const size_t avail = buf.size() - pos;
  // startTag reads no further than its limit: a tag it would call too long is not whole.
  const size_t reach = std::min({avail, lim.maxTokenBytes, kWholeTagMax});
  uint64_t quote[kWholeTagWords];
  size_t gt = 0, words = 0;
  uint64_t unusual = 0, colon = 0;
  for (size_t w = 0;; ++w) {
    const size_t off = w * 64;
    if (off >= reach) return false;
    TagBits b = tagBits(s + off, std::min<size_t>(64, avail - off));
    if (w == 0) b.unusual &= ~uint64_t{1};  // the "<"
    quote[w] = b.quote;
    colon |= b.colon;  // also after the ">": that costs only a look for the ":" in each name
    if (b.close) {
      const unsigned at = static_cast<unsigned>(__builtin_ctzll(b.close));
      unusual |= b.unusual & ((uint64_t{1} << at) - 1);
      gt = off + at;
      words = w + 1;
      break;
    }
    unusual |= b.unusual;
  }
  if (gt >= reach || unusual != 0 || !isNameStart(u[1])) return false;
  // No byte from here to gt is unusual, and the ">" at gt ends every loop below.
  size_t j = nameEnd(u, 1);
  const std::string_view name(s + 1, j - 1);
  attrs.clear();
  size_t end;
  bool selfClose = false;
  for (;;) {
    const size_t before = j;
    while (u[j] == ' ') ++j;
    if (u[j] == '>') {
      end = j;
      break;
    }
    if (u[j] == '/') {
      if (u[j + 1] != '>') return false;
      selfClose = true;
      end = j + 1;
      break;
    }
    if (j == before || !isNameStart(u[j])) return false;
    const size_t at0 = j;
    j = nameEnd(u, j);
    // j < gt, as s[gt] is ">": s[j + 1] is within the tag.
    if (u[j] != '=' || u[j + 1] != '"') return false;
    const size_t close = nextBit(quote, words, j + 2);
    if (close >= gt || attrs.size() == lim.maxAttributes) return false;
    const std::string_view attrName(s + at0, j - at0);
    attrs.push_back(Attr{.name = attrName,
                         .local = colon ? localPart(attrName) : attrName,
                         .value = std::string_view(s + j + 2, close - j - 2)});
    j = close + 1;
  }
  out = openElement(name, colon ? localPart(name) : name, end, selfClose);
  return true;
}

Reader::impl::Outcome Reader::impl::startTag() {
  const char* s = buf.data() + pos;
  const size_t avail = buf.size() - pos;
  const bool mayWait = !finished && avail < lim.maxTokenBytes;
  // After an incomplete attempt, only a new ">" can complete the tag: until one arrives
  // (or the end, or the size limit) there is no need to read it again.
  if (resume > 0 && mayWait && !std::memchr(s + resume, '>', avail - resume)) {
    resume = avail;
    return Outcome::Wait;
  }
  if (Outcome whole; readTagsWhole && wholeStartTag(whole)) return whole;
  // One pass over the tag, reading no further than `limit`. Running into it means the tag
  // is incomplete; every error is decided by bytes before it, so the outcome is the same
  // however the input is split.
  const size_t limit = std::min(avail, lim.maxTokenBytes);
  auto incomplete = [&]() -> Outcome {
    if (!mayWait) {
      return fail(pos, avail >= lim.maxTokenBytes
                           ? Format("tag longer than %d bytes", lim.maxTokenBytes)
                           : std::string("unexpected end of document inside a tag"));
    }
    resume = avail;
    return Outcome::Wait;
  };
  auto spaceAt = [&](size_t j) { return isSpace(static_cast<unsigned char>(s[j])); };

  const NameScan tagName = scanName(s, 1, limit);
  size_t j = tagName.end;
  if (j == limit) return incomplete();
  if (j == 1) return fail(pos + 1, Format("unexpected %q after \"<\"", std::string_view(s + 1, 1)));
  std::string_view name(s + 1, j - 1);
  if (size_t bad = tagName.wide ? badUtf8(name) : std::string_view::npos;
      bad != std::string_view::npos)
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
    // Offsets and lengths rather than views until the attribute is stored: views kept in
    // the loop are spilled and read back whole, which stalls on their halves' stores.
    const size_t at0 = j;
    const NameScan attrScan = scanName(s, j, limit);
    const size_t an = attrScan.end;
    if (an == limit) return incomplete();
    if (an == j)
      return fail(pos + j, Format("unexpected %q in tag %q", std::string_view(s + j, 1), name));
    if (attrScan.wide) {
      if (size_t bad = badUtf8(std::string_view(s + at0, an - at0)); bad != std::string_view::npos)
        return fail(pos + at0 + bad, "invalid UTF-8 in a name");
    }
    j = an;
    size_t k = j;
    const char* valueData = s + at0;  // no "=": the name is the value
    size_t valueSize = an - at0;
    // Most attributes are name="value": no white space to look for around the "=". 3.5 % fewer
    // instructions (callgrind, 4 MB product inf); with the value scan's "]" gone (decode.h),
    // 2.58x to 2.64x as fast as xmllint --stream on 20 MB (30 interleaved rounds).
    const bool tight = an + 1 < limit && s[an] == '=' && (s[an + 1] == '"' || s[an + 1] == '\'');
    if (!tight) {
      while (k < limit && spaceAt(k)) ++k;
      if (k == limit) return incomplete();
    }
    if (s[k] == '=') {
      j = k + 1;
      if (!tight) {
        while (j < limit && spaceAt(j)) ++j;
        if (j == limit) return incomplete();
      }
      size_t rawAt, rawEnd;
      bool plain = false;  // a quoted value with nothing to decode
      if (s[j] == '"' || s[j] == '\'') {
        rawAt = j + 1;
        // Most values hold no byte that needs decoding: find their end in the same pass.
        const auto* u = reinterpret_cast<const unsigned char*>(s);
        size_t v = skipPlain<true>(u, rawAt, limit);
        plain = v < limit && s[v] == s[j];
        if (plain) {
          rawEnd = v;
        } else {
          const void* close = std::memchr(s + v, s[j], limit - v);
          if (!close) return incomplete();
          rawEnd = static_cast<size_t>(static_cast<const char*>(close) - s);
        }
        j = rawEnd + 1;
      } else {
        if (strict)
          return fail(pos + j, Format("value of attribute %q is not quoted",
                                      std::string_view(s + at0, an - at0)));
        rawAt = j;
        while (j < limit && !spaceAt(j) && s[j] != '>') ++j;
        if (j == limit) return incomplete();
        if (s[j] == '>' && j > rawAt && s[j - 1] == '/') --j;  // "/>" ends the tag
        rawEnd = j;
      }
      valueData = s + rawAt;
      valueSize = rawEnd - rawAt;
      if (!plain) {
        std::string_view value;
        std::string problem;
        size_t used = 0, at = 0;
        if (!decode(std::string_view(valueData, valueSize), valueSize,
                    {.strict = strict, .attribute = true, .references = true}, scratch, value, used,
                    problem, at))
          return fail(pos + rawAt + at, problem);
        valueData = value.data();
        valueSize = value.size();
      }
    } else if (strict) {
      return fail(pos + j,
                  Format("attribute %q has no value", std::string_view(s + at0, an - at0)));
    }
    if (attrs.size() == lim.maxAttributes)
      return fail(pos + j, Format("more than %d attributes in tag %q", lim.maxAttributes, name));
    attrs.push_back(Attr{.name = std::string_view(s + at0, an - at0),
                         .local = localOf(s, at0, attrScan),
                         .value = std::string_view(valueData, valueSize)});
  }
  return openElement(name, localOf(s, 1, tagName), end, selfClose);
}

// What every start tag does once read: the checks that need the whole tag, then the element
// is opened.
Reader::impl::Outcome Reader::impl::openElement(std::string_view name, std::string_view local,
                                                size_t end, bool selfClose) {
  resume = 0;
  // A repeated attribute is kept, each occurrence in its place: the update source's product
  // list gives one product several references that way.
  if (strict && stackStarts.empty() && rootSeen)
    return fail(pos, Format("element %q after the root element", name));
  if (stackStarts.size() >= lim.maxDepth)
    return fail(pos, Format("elements nested deeper than %d levels", lim.maxDepth));
  if (stackLen + name.size() > lim.maxTokenBytes)
    return fail(pos, Format("names of open elements longer than %d bytes", lim.maxTokenBytes));
  rootSeen = true;
  pushName(name);
  pos += end + 1;
  selfClosePending = selfClose;
  selfCloseLocal = static_cast<size_t>(local.data() - name.data());
  return emitTag(Kind::StartTag, name, local, attrs);
}

Reader::impl::Outcome Reader::impl::endTag() {
  const char* s = buf.data() + pos;
  size_t avail = buf.size() - pos;
  // Most end tags are "</" and the innermost open element's name, checked when it was
  // opened, then ">": seen at once, without the search and scans below. 2.8 % fewer
  // instructions for the parser (callgrind, 4 MB product inf).
  if (readTagsWhole && !stackStarts.empty()) {
    const std::string_view open = top();
    const size_t end = open.size() + 2;
    if (end < avail && end < lim.maxTokenBytes && s[end] == '>' &&
        std::memcmp(s + 2, open.data(), open.size()) == 0) {
      resume = 0;
      pos += end + 1;
      return popEnd();
    }
  }
  const void* gt = std::memchr(s + resume, '>', avail - resume);
  size_t end = gt ? static_cast<size_t>(static_cast<const char*>(gt) - s) : avail;
  if (end >= lim.maxTokenBytes)
    return fail(pos, Format("tag longer than %d bytes", lim.maxTokenBytes));
  if (!gt) {
    if (finished) return fail(pos, "unexpected end of document inside an end tag");
    resume = avail;
    return Outcome::Wait;
  }
  resume = 0;
  const NameScan n = scanName(s, 2, end);
  size_t j = n.end;
  if (j == 2) return fail(pos + 2, "expected an element name after \"</\"");
  std::string_view name(s + 2, j - 2);
  if (size_t bad = n.wide ? badUtf8(name) : std::string_view::npos; bad != std::string_view::npos)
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
  // One result object on every path, so that it is built in the caller's place.
  Result<Token> out;
  if (r.err) {
    out = std::unexpected(*r.err);
    return out;
  }
  if (r.popPending) r.dropPopped();
  r.tok = &*out;
  impl::Outcome got;
  if (r.selfClosePending) {
    r.selfClosePending = false;
    got = r.popSelfClosed();
  } else if (r.closePending) {
    got = r.applyClose();
  } else {
    for (;;) {
      got = r.step();
      if (got == impl::Outcome::Again) continue;
      if (got != impl::Outcome::Wait) break;
      assert(!r.finished);
      if (!r.source) {
        out->kind = Kind::NeedInput;
        got = impl::Outcome::Token;
        break;
      }
      got = r.pull();
      if (got == impl::Outcome::Fail) break;
    }
  }
  r.tok = nullptr;
  if (got == impl::Outcome::Fail) out = std::unexpected(*r.err);
  return out;
}

int64_t Reader::Line() const { return p->lineAt(p->pos); }

void Reader::SkipText() { p->skipText = true; }

}  // namespace kavri::xml
