#pragma once
// XML token reader for the update source's documents. It yields start tags (with their
// attributes in document order), end tags and text; comments, processing instructions,
// the document type declaration and other directives are read and skipped. DTD entities
// are never expanded: only the five predefined entities and character references are.
//
// It streams: bytes are pushed in with Feed as they arrive (or pulled from a Source), and
// only the token being read is held, so memory is bounded by Limits, not by the document.
// Error texts quote every document byte they show, so a hostile document cannot put
// control characters on the terminal.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"

namespace kavri::xml {

enum class Mode {
  // Well-formedness is checked: names, quoting, entities, matching tags, one root element,
  // characters allowed by XML 1.0, valid UTF-8, and the XML declaration.
  Strict,
  // As Strict, but an end tag that does not match the innermost open element closes that
  // element first and is then applied again; an unknown or malformed entity reference stays
  // in the text as written; an attribute value may be unquoted (it ends at white space or
  // ">"); an attribute without "=" takes its own name as value. Text and several elements
  // are also allowed outside a root element.
  Lenient,
};

// In both modes an XML declaration must name version 1.0 and, when it names an encoding,
// UTF-8 (any letter case).

struct Limits {
  // Longest tag, declaration or processing-instruction target held at once; a longer one is
  // an error. Text and CDATA longer than this are delivered as several Text tokens.
  // Values below 152 count as 152.
  size_t maxTokenBytes = 1 << 20;
  // Deepest nesting of open elements.
  size_t maxDepth = 1024;
  // Most attributes in one start tag.
  size_t maxAttributes = 4096;
};

enum class Kind {
  StartTag,   // name, local, attrs. A self-closing tag gives StartTag, then EndTag.
  EndTag,     // name, local
  Text,       // text: entities decoded, line ends normalised to "\n"; may be split
  NeedInput,  // push mode only: Feed more bytes (or Finish), then call Next again
  End,        // normal end of the document; Next keeps returning End
};

struct Attr {
  std::string_view name;   // as written, with any prefix ("a:href")
  std::string_view local;  // without the prefix ("href")
  std::string_view value;  // entities decoded
};

// The views of a token stay valid until the next call of Next or Feed.
struct Token {
  Kind kind = Kind::End;
  std::string_view name;   // tags: qualified name as written
  std::string_view local;  // tags: the local part, prefix dropped
  std::span<const Attr> attrs;
  std::string_view text;
};

// Pulls up to `cap` bytes into `buf`; 0 means the end of the input.
using Source = std::function<Result<size_t>(char* buf, size_t cap)>;

class Reader {
 public:
  // Push mode: Feed the document in pieces of any size, then Finish.
  explicit Reader(Mode mode, Limits limits = {});
  // Pull mode: Next reads from `source` whenever it needs more bytes; a source error is
  // returned by Next unchanged.
  Reader(Mode mode, Source source, Limits limits = {});
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;

  // Appends bytes (copied). Not after Finish.
  void Feed(std::string_view bytes);
  // No more bytes will come: the rest of the document is in.
  void Finish();

  // The next token, Kind::End at the normal end, or the first error (errors are sticky).
  // Error texts look like `XML syntax error on line 3: element "build" closed by "release"`.
  Result<Token> Next();

  // Line (1-based) of the position the reader has got to.
  int64_t Line() const;

  // Text (and CDATA) is still read and checked, with the same errors, but no Text token is
  // returned for it: for readers that look at tags alone.
  void SkipText();

 private:
  struct impl;
  std::unique_ptr<impl> p;
};

}  // namespace kavri::xml
