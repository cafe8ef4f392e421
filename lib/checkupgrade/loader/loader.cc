/*
 * Reads an update source's metadata, answers which versions a system may move to, and downloads a
 * version's pre-upgrade checker. New fills a Loader in a fixed order: getProducts stores the
 * product references, then getEntries fetches each one and turns it into entries. The queries work
 * on those entries in memory, while findChecker fetches a build inf file on demand. Bodies are
 * consumed chunk by chunk with a BodyBound counting the bytes. The first reason not to accept a
 * checker is kept in untrusted, which stops only the checker download, not the listing of
 * versions.
 */
#include "checkupgrade/loader/loader.h"

#include <algorithm>

#include "base/format.h"
#include "base/io.h"
#include "checkupgrade/loader/pipeline.h"
#include "logger/logger.h"

namespace kavri::loader {

namespace {

std::string joinList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += " ";
    out += items[i];
  }
  return out + "]";
}

Error notHttps(const std::string& url) {
  return Error(Format("%q was not fetched over https all the way", url));
}

// The shift turns bytes into MiB: a limit of 16 << 20 is printed as 16.
Error tooLarge(const std::string& url, size_t limit) {
  return Error(Format("%q is larger than %d MiB", url, limit >> 20));
}

// Counts a body's bytes against its own limit and, when given, against what is left of the
// metadata's limit in all; the first bound passed is the error.
class BodyBound {
 public:
  BodyBound(const std::string& url, size_t limit, size_t* budget = nullptr)
      : url_(url), limit_(limit), budget_(budget) {}

  // Must see every chunk before it is used. With a 16 MiB limit and 10 MiB counted, a 7 MiB chunk
  // fails, as 17 is over 16. The budget is compared before it is reduced, so the unsigned value
  // cannot wrap, and a chunk that breaks either bound is not charged to it.
  bool take(size_t n) {
    got_ += n;
    if (got_ > limit_) {
      exceeded = tooLarge(url_, limit_);
    } else if (budget_ && n > *budget_) {
      exceeded =
          Error(Format("%q goes past %d MiB of metadata in all", url_, kMaxMetadataBytes >> 20));
    } else if (budget_) {
      *budget_ -= n;
    }
    return !exceeded;
  }

  Status exceeded;

 private:
  // Held by reference: the caller's string has to outlive this object.
  const std::string& url_;
  size_t limit_;
  size_t* budget_;
  size_t got_ = 0;
};

}  // namespace

// Vendor names are compared exactly, so "Debian" with "12" becomes "12.0" while "debian" with "12"
// stays "12". The result is meant to be matched against entries with osEquals.
Os OsFromOpsys(const osdetect::OsInfo& info) {
  std::string v = info.ShortVersion();
  std::string vendor = info.Vendor();
  if (vendor == "Debian") {
    v = Format("%s.0", v);
  } else if (vendor == "RedHat") {
    v = Format("el%s", v);
  }
  return Os{v, vendor, info.Arch(), info.Edition()};
}

Loader::Loader(std::string source, http::Client client)
    : source(std::move(source)), client(client) {}

Loader::Loader(std::string source, http::Client client, std::vector<std::string> knownProducts,
               std::vector<Entry> entries)
    : source(std::move(source)),
      client(client),
      knownProducts(std::move(knownProducts)),
      entries(std::move(entries)) {}

// The product list has to come first, since getEntries walks the references it leaves in
// knownProducts and goes on spending the same metadataBudget. An error in either step discards the
// half-filled loader.
Result<Loader> Loader::New(std::string source, std::optional<http::Client> client,
                           std::optional<Os> system) {
  Loader ld(std::move(source), client ? *client : http::Client());
  if (Status err = ld.getProducts()) return std::unexpected(*err);
  if (Status err = ld.getEntries(system)) return std::unexpected(*err);
  return ld;
}

// The transfer error goes first: after a broken transfer httpsAllTheWay is still at its default of
// false, and would otherwise hide the real cause.
Status Loader::Fetched::distrust(const std::string& url) const {
  if (broken) return broken;
  if (!httpsAllTheWay) return notHttps(url);
  return std::nullopt;
}

Status Loader::fetchDocument(const std::string& url, DocumentReader& doc, Fetched& fetched,
                             size_t* budget) const {
  // Tells a request that failed before any body arrived, which fails the fetch, from one that
  // broke off midway, which goes to the reader.
  bool started = false;
  BodyBound bound(url, kMaxDocumentBytes, budget);
  auto res = client.Get(url, [&](std::string_view chunk) -> Result<http::Flow> {
    started = true;
    if (!bound.take(chunk.size())) return std::unexpected(*bound.exceeded);
    return doc.Feed(chunk) ? http::Flow::More : http::Flow::Done;
  });
  // Has to precede the look at res: by now started is true, so an exceeded bound would otherwise
  // pass for a broken transfer and not fail the fetch.
  if (bound.exceeded) return bound.exceeded;
  if (!res) {
    if (!started) return res.error();
    // Part of the document is in: it counts as a document that could not be decoded.
    doc.Finish(res.error());
    fetched.broken = res.error();
    return std::nullopt;
  }
  doc.Finish();
  fetched.httpsAllTheWay = res->httpsAllTheWay;
  return std::nullopt;
}

Status Loader::getProducts() {
  logger::Verbose("Loading metadata from %s/products.inf3\n", source);
  const std::string url = source + "/products.inf3";
  ProductListHandler h;
  h.limit = kMaxProducts;
  DocumentReader doc(xml::Mode::Strict, h);
  Fetched fetched;
  if (Status err = fetchDocument(url, doc, fetched, &metadataBudget)) return err;
  // Going over the limit only makes the handler stop reading, which fetchDocument treats as
  // success, so it has to be checked here. Exactly 1000 references pass; the 1001st fails the
  // load.
  if (h.overLimit) return Error(Format("%q lists more than %d products", url, kMaxProducts));
  // The first reason is kept; later documents do not replace it.
  if (!untrusted) untrusted = fetched.distrust(url);
  knownProducts = std::move(h.references);
  logger::Verbose("Found following products: %s\n", joinList(knownProducts));
  return std::nullopt;
}

Status Loader::getEntries(const std::optional<Os>& system) {
  logger::Verbose("Loading product list\n");
  // With debug traces each response is written on this thread as it is fetched: the files
  // are read inline then, so that their own lines stay next to it.
  InfPipeline pipe(knownProducts.size(), !logger::HasDebug());
  if (system) pipe.KeepOnly(*system);
  for (const std::string& ref : knownProducts) {
    const std::string url = source + "/" + ref;
    pipe.Begin(url, source + "/" + dirPart(ref));
    bool started = false;
    // Each file gets a fresh count for its own limit, but all of them draw on the budget the
    // product list has already reduced.
    BodyBound bound(url, kMaxDocumentBytes, &metadataBudget);
    auto res = client.Get(
        url,
        [&](std::string_view chunk) -> Result<http::Flow> {
          started = true;
          if (!bound.take(chunk.size())) return std::unexpected(*bound.exceeded);
          pipe.Feed(chunk);
          // Once the flag is set the rest of this body is not fetched. The same flag is handed to
          // Get as well.
          return pipe.Unwanted()->load(std::memory_order_acquire) ? http::Flow::Done
                                                                  : http::Flow::More;
        },
        pipe.Unwanted());
    if (bound.exceeded) {
      // The whole load fails with the bound's error; the file is not reported as undecodable.
      pipe.Abandon();
      return bound.exceeded;
    }
    if (!res && !started) {
      // The pipeline's destructor lets the workers finish the files before this one, so
      // their lines come out before the error.
      pipe.Abandon();
      return res.error();
    }
    // A transfer that breaks off once the body has begun counts as a file that could not
    // be decoded.
    pipe.End(res ? Status() : Status(res.error()));
    if (!untrusted) {
      Fetched fetched;
      if (res) {
        fetched.httpsAllTheWay = res->httpsAllTheWay;
      } else {
        fetched.broken = res.error();
      }
      untrusted = fetched.distrust(url);
    }
  }
  entries = pipe.Finish();
  return std::nullopt;
}

// The lower bound is inclusive and the upper one strict. With current 18.0.50, an entry for
// 18.0.55 from 18.0.50 is kept, one for 18.0.52 from 18.0.51 is dropped, and so is 18.0.50 itself.
std::vector<version::Version> Loader::GetVersionsFiltered(
    const std::optional<Os>& os, const std::optional<std::string>& current) const {
  std::optional<version::Version> cur;
  if (current) cur = version::FromString(*current);
  std::vector<version::Version> out;
  for (const auto& e : entries) {
    if (os && !osEquals(*e.os, *os)) continue;
    if (cur) {
      version::Version lower = version::FromString(e.release->UpgradeFrom);
      if (!version::EqualsOrMore(*cur, lower) || !version::IsMore(e.release->KavriVersion, *cur))
        continue;
    }
    out.push_back(e.release->KavriVersion);
  }
  return out;
}

std::optional<version::Version> Loader::GetMaxVersionFiltered(
    const std::optional<Os>& os, const std::optional<std::string>& current) const {
  auto versions = GetVersionsFiltered(os, current);
  if (versions.empty()) return std::nullopt;
  // max_element wants a "less than" relation, hence the swapped arguments: a is less than b when b
  // is more than a.
  return *std::max_element(versions.begin(), versions.end(),
                           [](const auto& a, const auto& b) { return version::IsMore(b, a); });
}

// Runs one request per call and keeps nothing. No budget is passed, so only the limit per document
// applies. The reader stops at the checker's name, and the rest of the file is not needed.
Result<Loader::CheckerLink> Loader::findChecker(const Os& os, const std::string& version) const {
  const version::Version target = version::FromString(version);
  // Only the first matching entry is tried, even when later ones match as well.
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
    return osEquals(*e.os, os) && version::Equals(e.release->KavriVersion, target);
  });
  if (it == entries.end()) return Fail("Version " + version + " not found");
  CheckerLink link;
  const std::string infPath = it->InfPath();
  logger::Verbose("Loading information from %s\n", infPath);
  BuildInfHandler h(dirPart(infPath));
  DocumentReader doc(xml::Mode::Strict, h);
  Fetched fetched;
  if (Status err = fetchDocument(infPath, doc, fetched)) return std::unexpected(*err);
  // A file that broke off before the checker was named failed as a transfer, not as a file.
  if (!h.url)
    return std::unexpected(fetched.broken ? *fetched.broken : Error("failed during parsing"));
  // Handed back with the link and not returned as an error, so getPreUpgradeURL still answers for
  // a plain http source while the download refuses it.
  link.distrust = fetched.distrust(infPath);
  link.url = std::move(*h.url);
  return link;
}

Result<std::string> Loader::getPreUpgradeURL(const Os& os, const std::string& version) const {
  auto link = findChecker(os, version);
  if (!link) return std::unexpected(link.error());
  return link->url;
}

Status Loader::DownloadPreUpgradeScript(const osdefs::File& file, const std::string& version,
                                        const Os& os) const {
  // Both refusals come before the checker is requested: a reason found in the metadata spares even
  // the build inf request, and one found in the build inf file spares the checker's.
  if (untrusted) return untrusted;
  auto link = findChecker(os, version);
  if (!link) return link.error();
  if (link->distrust) return link->distrust;
  logger::Verbose("Loading script from %s\n", link->url);
  BodyBound bound(link->url, kMaxCheckerBytes);
  auto res = client.Get(link->url, [&](std::string_view chunk) -> Result<http::Flow> {
    if (!bound.take(chunk.size())) return std::unexpected(*bound.exceeded);
    if (int err = WriteAll(file.fd(), chunk)) {
      return std::unexpected(FileError("write", file.path(), err));
    }
    return http::Flow::More;
  });
  if (!res) return res.error();
  // Known only after the transfer, when the bytes are already in the file. A caller may therefore
  // use the file only when no error is returned.
  if (!res->httpsAllTheWay) return notHttps(link->url);
  return std::nullopt;
}

}  // namespace kavri::loader
