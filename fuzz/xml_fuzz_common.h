#pragma once
// Shared by the strict and lenient XML fuzz targets: the document is read once whole, once
// in pieces whose sizes come from the input itself, and once whole with every tag read byte
// by byte; the tokens and the error must be the same, and no reading may crash, hang or
// grow without bound. Read once more in pieces with texts skipped, it must give the same
// tags and the same error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "xml/reader.h"
#include "xml/xml.h"

namespace kavri::xml::fuzz {

// What readAll does with texts: keeps them, leaves them out, or has the reader skip them.
enum class Texts { Kept, Dropped, Skipped };

inline std::string readAll(Mode mode, std::string_view doc, uint8_t seed,
                           Texts texts = Texts::Kept) {
  Limits limits;
  limits.maxTokenBytes = 512;  // small, so the fuzzer reaches the limits and split texts
  limits.maxDepth = 64;
  Reader r(mode, limits);
  if (texts == Texts::Skipped) r.SkipText();
  std::string out, text;
  size_t fed = 0;
  uint32_t state = seed;
  for (int guard = 0;; ++guard) {
    if (guard > 10'000'000) std::abort();  // a reader that stops advancing
    Result<Token> t = r.Next();
    // Text that ends in an error may have been delivered in part, depending on the pieces.
    if (!t) return out + "\x01" + t.error().message();
    switch (t->kind) {
      case Kind::NeedInput: {
        if (fed == doc.size()) {
          r.Finish();
          break;
        }
        state = state * 1103515245u + 12345u;
        size_t n = seed == 0 ? doc.size() : 1 + (state >> 16) % 97;
        n = std::min(n, doc.size() - fed);
        r.Feed(doc.substr(fed, n));
        fed += n;
        break;
      }
      case Kind::Text:
        if (texts == Texts::Skipped) std::abort();
        if (texts == Texts::Kept) text.append(t->text);
        break;
      case Kind::StartTag:
        out += text + "\x02" + std::string(t->name) + "\x03" + std::string(t->local);
        text.clear();
        for (const Attr& a : t->attrs) {
          out += "\x04" + std::string(a.name) + "\x03" + std::string(a.local) + "\x05" +
                 std::string(a.value);
        }
        break;
      case Kind::EndTag:
        out += text + "\x06" + std::string(t->name);
        text.clear();
        break;
      case Kind::End:
        return out + text;
    }
  }
}

inline void check(Mode mode, const uint8_t* data, size_t size) {
  if (size == 0) {
    readAll(mode, "", 0);
    return;
  }
  uint8_t seed = data[0] | 1;
  std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string whole = readAll(mode, doc, 0), split = readAll(mode, doc, seed);
  detail::readTagsWhole = false;
  std::string bytewise = readAll(mode, doc, 0);
  detail::readTagsWhole = true;
  if (whole != split || whole != bytewise) {
    std::fprintf(stderr, "whole: %s\nsplit: %s\nbyte by byte: %s\n", Quote(whole).c_str(),
                 Quote(split).c_str(), Quote(bytewise).c_str());
    std::abort();
  }
  std::string tags = readAll(mode, doc, 0, Texts::Dropped);
  std::string skipped = readAll(mode, doc, seed, Texts::Skipped);
  if (tags != skipped) {
    std::fprintf(stderr, "tags: %s\nwith texts skipped: %s\n", Quote(tags).c_str(),
                 Quote(skipped).c_str());
    std::abort();
  }
}

}  // namespace kavri::xml::fuzz
