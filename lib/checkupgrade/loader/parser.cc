/*
 * Turns the update source's XML into product references, entries and a checker URL. An XML reader
 * produces tokens, and a TokenHandler for each kind of document builds its result from them,
 * returning false to end the reading early. DocumentReader is fed bytes as they arrive, and
 * readDocument pulls them from a source; both report a decoding error through onError and then
 * stop. Handlers keep what they gathered before an error. InfHandler can also span several files,
 * with beginDocument called between them.
 */
#include "checkupgrade/loader/parser.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "logger/logger.h"

namespace kavri::loader {

// The handler is kept by reference and has to outlive the reader. It is asked about text just
// once, here, before any bytes go in.
DocumentReader::DocumentReader(xml::Mode mode, TokenHandler& handler)
    : reader_(mode), handler_(handler) {
  if (!handler.wantsText()) reader_.SkipText();
}

// Hands on every token the bytes so far can give. True means only that more input is needed; an
// error, the end of the document or a handler that has enough sets done_ and gives false.
bool DocumentReader::drain() {
  for (;;) {
    auto token = reader_.Next();
    if (!token) {
      handler_.onError(token.error());
      done_ = true;
      return false;
    }
    switch (token->kind) {
      case xml::Kind::NeedInput:
        return true;
      case xml::Kind::End:
        done_ = true;
        return false;
      default:
        if (!handler_.onToken(*token)) {
          done_ = true;
          return false;
        }
    }
  }
}

bool DocumentReader::Feed(std::string_view chunk) {
  // After the end, further chunks are ignored, so the handler sees no token after it has declined
  // one.
  if (done_) return false;
  reader_.Feed(chunk);
  return drain();
}

void DocumentReader::Finish(const Status& broken) {
  // A handler that stopped early has its result, so a transfer breaking off afterwards is not
  // reported to it.
  if (done_) return;
  // The reader is not finished in this case: the handler hears of the transfer's error alone, and
  // not of a document cut short as well.
  if (broken) {
    handler_.onError(*broken);
    done_ = true;
    return;
  }
  reader_.Finish();
  // Ending the input can release last tokens or an error, which still have to reach the handler.
  drain();
  done_ = true;
}

void readDocument(xml::Mode mode, TokenHandler& handler, const xml::Source& stream) {
  xml::Reader reader(mode, stream);
  if (!handler.wantsText()) reader.SkipText();
  for (;;) {
    auto token = reader.Next();
    if (!token) {
      handler.onError(token.error());
      return;
    }
    if (token->kind == xml::Kind::End || token->kind == xml::Kind::NeedInput) return;
    if (!handler.onToken(*token)) return;
  }
}

bool ProductListHandler::onToken(const xml::Token& token) {
  if (token.kind != xml::Kind::StartTag || token.local != "product") return true;
  for (const auto& a : token.attrs) {
    if (a.local == "id") {
      // Only attributes after the id are skipped. With id="other" reference="a" nothing is taken;
      // with reference="a" id="other" the "a" is already in the list.
      if (a.value != "kavri" && a.value != "panel") break;
    } else if (a.local == "reference") {
      // Tested before adding: with a limit of 2, two references are fine and the third sets
      // overLimit without being stored.
      if (references.size() == limit) {
        overLimit = true;
        return false;
      }
      references.emplace_back(a.value);
    }
  }
  return true;
}

void ProductListHandler::onError(const Error& error) {
  logger::Error("Failed to decode producet list: %s", error.message());
}

bool InfHandler::onToken(const xml::Token& token) {
  if (token.kind == xml::Kind::StartTag) {
    // Names are matched by prefix, here and at the end tags, so "releases" is handled like
    // "release".
    if (token.local.starts_with("release")) {
      startRelease(token);
    } else if (token.local.starts_with("build")) {
      startBuild(token);
    }
  } else if (token.kind == xml::Kind::EndTag) {
    if (token.local.starts_with("release")) {
      releaseVersion_.reset();
      releaseFrom_.reset();
      release_.reset();
    } else if (token.local.starts_with("build")) {
      endBuild();
    }
  }
  return true;
}

// Entries and known systems stay, since they belong to the whole series; an unfinished release or
// build of the previous file must not leak into the next.
void InfHandler::beginDocument(std::string base) {
  base_ = std::move(base);
  releaseVersion_.reset();
  releaseFrom_.reset();
  release_.reset();
  pending_ = false;
}

void InfHandler::startRelease(const xml::Token& token) {
  // The shared Release was made from the previous attributes; dropping it makes the next entry
  // build a new one.
  release_.reset();
  for (const auto& a : token.attrs) {
    if (a.local == "version") {
      releaseVersion_ = version::FromString(a.value);
    } else if (a.local == "upgrade_allowed_from") {
      releaseFrom_ = std::string(a.value);
    }
  }
}

// A build needs all four of config, os_arch, os_vendor and os_version; without one it is passed
// over. An attribute that is present but empty counts as given. The os_name only decides the
// edition: a value containing "-core" gives "Core", any other an empty one.
void InfHandler::startBuild(const xml::Token& token) {
  std::optional<std::string_view> config, arch, vendor, osVersion;
  bool core = false;
  for (const auto& a : token.attrs) {
    if (a.local == "config") {
      config = a.value;
    } else if (a.local == "os_arch") {
      arch = a.value;
    } else if (a.local == "os_vendor") {
      vendor = a.value;
    } else if (a.local == "os_version") {
      osVersion = a.value;
    } else if (a.local == "os_name") {
      core = core || a.value.find("-core") != std::string_view::npos;
    }
  }
  if (!config || !arch || !vendor || !osVersion) return;
  pendingOs_ = system(*osVersion, *vendor, *arch, core);
  if (only && !osEquals(*pendingOs_, *only)) {
    // It replaces the build pending before it all the same; its own entry is not kept.
    pending_ = false;
    return;
  }
  // Assigned into the string kept from the build before: no allocation per build here, only
  // the entry's own copy in endBuild.
  pendingConfig_.assign(*config);
  pending_ = true;
}

// Compares views first, so strings are allocated only for a system not found. Once 64 systems are
// kept, each build of a further one gets a new Os that is not remembered.
std::shared_ptr<const Os> InfHandler::system(std::string_view version, std::string_view name,
                                             std::string_view arch, bool core) {
  std::string_view edition = core ? "Core" : "";
  auto same = [&](const Os& os) {
    return os.Version == version && os.Name == name && os.Arch == arch && os.Edition == edition;
  };
  // Builds of one system tend to come together: the last one found is tried first.
  if (lastSystem_ < systems_.size() && same(*systems_[lastSystem_])) return systems_[lastSystem_];
  for (size_t i = 0; i < systems_.size(); ++i) {
    if (same(*systems_[i])) {
      lastSystem_ = i;
      return systems_[i];
    }
  }
  auto os = std::make_shared<const Os>(
      Os{std::string(version), std::string(name), std::string(arch), std::string(edition)});
  // A source naming ever more systems gets entries of their own past the bound, so that the
  // search stays short.
  if (systems_.size() < kMaxSystems) {
    lastSystem_ = systems_.size();
    systems_.push_back(os);
  }
  return os;
}

void InfHandler::endBuild() {
  if (!releaseVersion_ || !releaseFrom_ || !pending_) return;
  // Made on demand, so a release whose builds are all filtered out costs no Release object. Later
  // builds of the same release share this one.
  if (!release_) {
    release_ = std::make_shared<const Release>(*releaseVersion_, *releaseFrom_, base_);
  }
  entries.emplace_back(pendingOs_, release_, pendingConfig_);
  // Without this, a second end tag would add the same build again.
  pending_ = false;
}

void InfHandler::onError(const Error& error) {
  if (report) {
    report(Format("Failed to decode inf file: %s", error.message()));
  } else {
    logger::Error("Failed to decode inf file: %s", error.message());
  }
}

bool BuildInfHandler::onToken(const xml::Token& token) {
  if (token.kind != xml::Kind::StartTag) return true;
  if (token.local == "component") {
    for (const auto& a : token.attrs) {
      // Stays set for the rest of the document, so the "examine" element need not be inside the
      // component. One that comes before the panel component is ignored.
      if (a.local == "name" && a.value == "panel") panel_ = true;
    }
  } else if (panel_ && token.local == "examine") {
    for (const auto& a : token.attrs) {
      if (a.local == "script") {
        url = base_ + "/" + std::string(a.value);
        return false;
      }
    }
  }
  return true;
}

std::vector<std::string> productListToInfList(const xml::Source& stream) {
  ProductListHandler h;
  readDocument(xml::Mode::Strict, h, stream);
  // The explicit move is needed: a member of a local object would otherwise be copied on return.
  return std::move(h.references);
}

std::vector<Entry> infToEntries(const std::string& base, const xml::Source& stream) {
  InfHandler h(base);
  // Product inf files are read in Lenient mode, unlike the other two kinds of document, which use
  // Strict.
  readDocument(xml::Mode::Lenient, h, stream);
  return std::move(h.entries);
}

std::optional<std::string> buildToCheckerLink(const std::string& base, const xml::Source& stream) {
  BuildInfHandler h(base);
  readDocument(xml::Mode::Strict, h, stream);
  return std::move(h.url);
}

// The source keeps a view, so the bytes must outlive it. Ten bytes with a piece size of 4 come out
// as 4, 4, 2 and then 0 for the end. The piece size must not be 0, which would look like the end
// at once.
xml::Source sourceFromView(std::string_view bytes, size_t pieceSize) {
  return [bytes, pieceSize, at = size_t{0}](char* buf, size_t cap) mutable -> Result<size_t> {
    size_t n = std::min({cap, pieceSize, bytes.size() - at});
    std::memcpy(buf, bytes.data() + at, n);
    at += n;
    return n;
  };
}

}  // namespace kavri::loader
