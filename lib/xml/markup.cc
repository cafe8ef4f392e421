// Everything that starts with "<?" or "<!": read, checked and skipped in bounded memory,
// except CDATA, whose content is text.
#include "xml/reader.h"

namespace kavri::xml {

// Reads only the target, then hands "<?xml" to declaration() and leaves the body of any other
// instruction to skipPI(). Wait leaves pos on the "<?", so the target is scanned again from its
// start once more bytes are there.
Reader::impl::Outcome Reader::impl::processingInstruction() {
  const char* s = buf.data() + pos;
  size_t avail = buf.size() - pos;
  size_t j = 2;
  while (j < avail && kNameChar[static_cast<unsigned char>(s[j])]) ++j;
  // Tested before waiting for more input, so an endless target cannot grow the buffer without
  // bound. j includes the two bytes of "<?".
  if (j >= lim.maxTokenBytes)
    return fail(pos,
                Format("processing instruction target longer than %d bytes", lim.maxTokenBytes));
  // The byte after the target must be present: "<?xm" may still become "<?xml", and the strict
  // check below reads s[j].
  if (j == avail) {
    return finished ? fail(pos, "unexpected end of document inside a processing instruction")
                    : Outcome::Wait;
  }
  std::string_view target(s + 2, j - 2);
  if (target.empty() || !isNameStart(static_cast<unsigned char>(target[0])))
    return fail(pos + 2, "expected a target name after \"<?\"");
  if (target == "xml") {
    // discarded + pos is the offset in the whole document, which stays right after compact() has
    // dropped bytes from buf.
    if (strict && discarded + static_cast<int64_t>(pos) != static_cast<int64_t>(docStart))
      return fail(pos, "XML declaration not at the start of the document");
    // The declaration is read whole: find "?>".
    size_t q = j;
    for (;;) {
      const void* m = std::memchr(s + q, '?', avail - q);
      if (!m) break;
      q = static_cast<size_t>(static_cast<const char*>(m) - s);
      if (q + 1 < avail && s[q + 1] == '>') {
        // q + 2 is the full length with "?>", so exactly maxTokenBytes is still accepted. Beyond
        // that, avail is larger than the limit too and the check after the loop reports it.
        if (q + 2 > lim.maxTokenBytes) break;
        return declaration(q);
      }
      ++q;
    }
    if (avail >= lim.maxTokenBytes)
      return fail(pos, Format("XML declaration longer than %d bytes", lim.maxTokenBytes));
    return finished ? fail(pos, "unexpected end of document inside the XML declaration")
                    : Outcome::Wait;
  }
  if (strict && equalsFold(target, "xml"))
    return fail(pos + 2, Format("reserved processing instruction target %q", target));
  if (strict && !isSpace(static_cast<unsigned char>(s[j])) && s[j] != '?')
    return fail(pos + j, Format("unexpected %q after processing instruction target %q",
                                std::string_view(s + j, 1), target));
  // The byte after the target stays unread, so for "<?a?>" skipPI() still finds the whole "?>".
  pos += j;
  resume = 0;
  st = State::PI;
  return Outcome::Again;
}

// The XML declaration from pos to the "?>" at pos + end.
Reader::impl::Outcome Reader::impl::declaration(size_t end) {
  const char* s = buf.data() + pos;
  // Starts behind "<?xml", which is five bytes.
  size_t j = 5;
  bool version = false;
  for (;;) {
    // Kept to require white space before each name: in version="1.0"encoding="utf-8" the second
    // name starts at before itself, so ok is false.
    size_t before = j;
    while (j < end && isSpace(static_cast<unsigned char>(s[j]))) ++j;
    if (j == end) break;
    size_t n = scanName(s, j, end).end;
    size_t k = n;
    while (k < end && isSpace(static_cast<unsigned char>(s[k]))) ++k;
    bool ok = n > j && j > before && k < end && s[k] == '=';
    if (ok) {
      ++k;
      while (k < end && isSpace(static_cast<unsigned char>(s[k]))) ++k;
      ok = k < end && (s[k] == '"' || s[k] == '\'');
    }
    // Looks for the same quote character that opened the value, and no further than the "?>".
    const char* close =
        ok ? static_cast<const char*>(std::memchr(s + k + 1, s[k], end - k - 1)) : nullptr;
    if (!close) {
      if (strict) return fail(pos + j, "malformed XML declaration");
      // Lenient mode gives up on the remaining attributes but still skips the whole declaration
      // below.
      break;
    }
    std::string_view key(s + j, n - j);
    std::string_view value(s + k + 1, static_cast<size_t>(close - (s + k + 1)));
    // An unsupported version or encoding fails in lenient mode too; names other than these two are
    // passed over.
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
  return Outcome::Again;
}

Reader::impl::Outcome Reader::impl::bang() {
  static constexpr std::string_view kComment = "<!--", kCData = "<![CDATA[", kDoctype = "<!DOCTYPE";
  // Near the end of the document head can be shorter than the keywords, and starts_with is then
  // simply false for the longer ones.
  std::string_view head = std::string_view(buf).substr(pos, kCData.size());
  // Waiting for the longest keyword keeps the outcome and its message the same however
  // the bytes are split.
  if (head.size() < kCData.size() && !finished) return Outcome::Wait;
  if (head.starts_with(kComment)) {
    // Stepping over the whole opener keeps its dashes from counting towards the end, so "<!-->"
    // does not close itself.
    pos += kComment.size();
    resume = 0;
    st = State::Comment;
    return Outcome::Again;
  }
  if (head.starts_with(kCData)) {
    if (strict && stackStarts.empty()) return fail(pos, "CDATA section outside the root element");
    pos += kCData.size();
    resume = 0;
    st = State::CData;
    return Outcome::Again;
  }
  bool isDoctype = head.starts_with(kDoctype);
  if (strict && !isDoctype) return fail(pos, Format("unknown markup %q", head));
  if (strict && (rootSeen || doctypeSeen))
    return fail(pos, "document type declaration not before the root element");
  doctypeSeen = doctypeSeen || isDoctype;
  // Other directives are skipped like a document type declaration, never interpreted.
  pos += isDoctype ? kDoctype.size() : 2;
  // doctype() carries these from one chunk to the next, so each directive starts them afresh.
  dtDepth = dtQuote = dtMark = dtDashes = 0;
  dtComment = false;
  st = State::Doctype;
  return Outcome::Again;
}

Reader::impl::Outcome Reader::impl::comment() {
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
    // Both "-" and "--" at the end of the buffer are undecided until the third byte arrives.
    if (i + 2 >= avail) break;  // too few bytes to tell
    if (s[i + 1] != '-') {
      ++i;
      continue;
    }
    if (s[i + 2] == '>') {
      pos += i + 3;
      resume = 0;
      st = State::Content;
      return Outcome::Again;
    }
    if (strict) return fail(pos + i, "\"--\" in a comment");
    // Advances one byte, not two, so that in "--->" the "-->" starting at the second dash is
    // found.
    ++i;
  }
  if (finished) return fail(buf.size(), "unexpected end of document inside a comment");
  // Nothing before i is needed again: a long comment costs no memory.
  pos += i;
  // pos now stands on the first undecided byte, with at most two bytes left after it, and resume
  // counts from pos.
  resume = 0;
  return Outcome::Wait;
}

Reader::impl::Outcome Reader::impl::skipPI() {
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
    // A "?" in last place is kept, since the next chunk may begin with ">".
    if (i + 1 >= avail) break;
    if (s[i + 1] == '>') {
      pos += i + 2;
      resume = 0;
      st = State::Content;
      return Outcome::Again;
    }
    ++i;
  }
  if (finished)
    return fail(buf.size(), "unexpected end of document inside a processing instruction");
  pos += i;
  resume = 0;
  return Outcome::Wait;
}

// The directive ends at the first ">" outside comments, quotes and brackets. In [<!ENTITY a
// "]>">]> the quoted "]>" is ignored, the next ">" is at depth 1, and only the last one ends it.
Reader::impl::Outcome Reader::impl::doctype() {
  // Byte by byte, keeping only the nesting state, so an internal subset of any size is
  // skipped in bounded memory. Its declarations (entities included) are never used.
  for (size_t i = pos; i < buf.size(); ++i) {
    char c = buf[i];
    if (dtComment) {
      // Two or more dashes directly before ">" close the comment; any other byte sets the count
      // back to 0.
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
        // The dashes of "<!--" must not count as the start of "-->".
        dtDashes = 0;
      }
      continue;
    }
    // A byte that breaks off a partial "<!--" is judged here like any other, so the "E" of
    // "<!ENTITY" clears the mark and a new "<" sets it to 1.
    dtMark = c == '<' ? 1 : 0;
    if (c == '"' || c == '\'') {
      dtQuote = c;
    } else if (c == '[') {
      ++dtDepth;
    } else if (c == ']') {
      // A surplus "]" must not take the depth below 0, or the closing ">" would no longer be seen
      // at depth 0.
      if (dtDepth > 0) --dtDepth;
    } else if (c == '>' && dtDepth == 0) {
      pos = i + 1;
      st = State::Content;
      return Outcome::Again;
    }
  }
  if (finished)
    return fail(buf.size(), "unexpected end of document inside a document type declaration");
  // All that matters of these bytes is now in the dt fields, so none has to be kept.
  pos = buf.size();
  return Outcome::Wait;
}

Reader::impl::Outcome Reader::impl::cdata() {
  const char* s = buf.data() + pos;
  size_t avail = buf.size() - pos;
  std::string_view all(s, avail);
  size_t k = all.find("]]>", resume);
  size_t limit;
  if (k != std::string_view::npos) {
    limit = k;
    // With the view cut at the marker, decoding cannot run past limit: used equals k, and the 3
    // added later lands just behind "]]>".
    all = all.substr(0, k);
  } else if (finished) {
    // A fault in the characters comes before the missing end, however the input was split.
    limit = avail;
  } else if (avail >= lim.maxTokenBytes) {
    // Cannot wrap: the constructor raises maxTokenBytes to at least 4 * kLookahead. The bytes held
    // back also let a "\r\n" or UTF-8 sequence that crosses limit be read whole.
    limit = avail - kLookahead;  // leaves any "]]" that may begin the end marker
  } else {
    // Only the last two bytes can begin a split marker: with 10 bytes ending in "]]", the search
    // goes on at 8 and matches once ">" arrives.
    resume = avail >= 2 ? avail - 2 : 0;
    return Outcome::Wait;
  }
  resume = 0;
  scratch.clear();
  // Without references decoded text is never longer than its input, so this room suffices and
  // scratch does not reallocate while being filled.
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
    // Without the marker st stays CData, so a long section comes out as several pieces of text.
    st = State::Content;
  }
  if (out.empty()) return Outcome::Again;
  return emitText(out);
}

}  // namespace kavri::xml
