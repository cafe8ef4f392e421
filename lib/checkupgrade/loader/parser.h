#pragma once
// Readers of the update source's three documents: the product list, product inf files and
// build inf files. Each works on the token stream of the XML reader, so a body is read as it
// arrives and is never held whole.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "checkupgrade/loader/types.h"
#include "xml/xml.h"

namespace kavri::loader {

// What one document means, built token by token.
class TokenHandler {
 public:
  virtual ~TokenHandler() = default;
  // Sees each token in order; false when nothing more is wanted.
  virtual bool onToken(const xml::Token& token) = 0;
  // The document could not be decoded (or its transfer broke off); no tokens follow.
  virtual void onError(const Error& error) = 0;
  // Whether Text tokens are handed on. When not, texts are still read and checked.
  virtual bool wantsText() const { return true; }
};

// Pushes a document's bytes into an XML reader as they arrive and hands the tokens on.
class DocumentReader {
 public:
  DocumentReader(xml::Mode mode, TokenHandler& handler);
  // The next piece of the document; false once the handler has all it wants.
  bool Feed(std::string_view chunk);
  // No more bytes: the document is complete, or its transfer broke off with `broken`.
  void Finish(const Status& broken = std::nullopt);

 private:
  bool drain();
  xml::Reader reader_;
  TokenHandler& handler_;
  bool done_ = false;
};

// Reads a whole document from a pull source into the handler.
void readDocument(xml::Mode mode, TokenHandler& handler, const xml::Source& stream);

// The product list: every "reference" of every "product" element, in document order. An
// "id" other than "kavri" or "panel" ends the reading of its element's attributes.
// Decoding errors are logged as "Failed to decode producet list: ...".
class ProductListHandler : public TokenHandler {
 public:
  bool onToken(const xml::Token& token) override;
  void onError(const Error& error) override;
  bool wantsText() const override { return false; }
  std::vector<std::string> references;
  // At most this many references are taken; one more ends the reading with overLimit set.
  size_t limit = SIZE_MAX;
  bool overLimit = false;
};

// A product inf file: one entry per build that completes inside a release. Decoding errors
// are logged as "Failed to decode inf file: ...".
class InfHandler : public TokenHandler {
 public:
  explicit InfHandler(std::string base) : base_(std::move(base)) {}
  // The next file of a series whose entries are gathered in one list: no release is open
  // any more, and build paths are relative to `base` from now on.
  void beginDocument(std::string base);
  bool onToken(const xml::Token& token) override;
  void onError(const Error& error) override;
  // Tags alone: 5.8 % fewer instructions for the parser (callgrind, 4 MB product inf).
  bool wantsText() const override { return false; }
  std::vector<Entry> entries;
  // Takes the decoding error's line instead of the logger, when set.
  std::function<void(std::string line)> report;
  // When set, the builds of every other system make no entry: the entries are those of
  // reading all and keeping this system's. The rest of a large source then costs no memory.
  std::optional<Os> only;
  // Systems whose Os the entries share; a source naming more gives the rest their own.
  static constexpr size_t kMaxSystems = 64;

 private:
  void startRelease(const xml::Token& token);
  void startBuild(const xml::Token& token);
  void endBuild();
  // The shared Os of a build's system, one per system seen (up to kMaxSystems kept).
  std::shared_ptr<const Os> system(std::string_view version, std::string_view name,
                                   std::string_view arch, bool core);

  std::string base_;
  // The open release.
  std::optional<version::Version> releaseVersion_;
  std::optional<std::string> releaseFrom_;
  // What its entries share, made at its first entry.
  std::shared_ptr<const Release> release_;
  // The last complete build not yet turned into an entry, if pending_.
  bool pending_ = false;
  std::shared_ptr<const Os> pendingOs_;
  std::string pendingConfig_;
  // Kept across the files of a series, so their entries share them too.
  std::vector<std::shared_ptr<const Os>> systems_;
  size_t lastSystem_ = 0;
};

// A build inf file: the checker URL of the first "examine" element with a "script" after a
// "component" named "panel". Decoding errors leave it empty and are not logged.
class BuildInfHandler : public TokenHandler {
 public:
  explicit BuildInfHandler(std::string base) : base_(std::move(base)) {}
  bool onToken(const xml::Token& token) override;
  void onError(const Error&) override {}
  bool wantsText() const override { return false; }
  std::optional<std::string> url;

 private:
  std::string base_;
  bool panel_ = false;
};

// The three readers over a whole stream. They never fail: what was read before a fault is
// returned.
std::vector<std::string> productListToInfList(const xml::Source& stream);
std::vector<Entry> infToEntries(const std::string& base, const xml::Source& stream);
std::optional<std::string> buildToCheckerLink(const std::string& base, const xml::Source& stream);

// A pull source over bytes already in memory (tests, fuzz targets).
xml::Source sourceFromView(std::string_view bytes, size_t pieceSize = 64 * 1024);

}  // namespace kavri::loader
