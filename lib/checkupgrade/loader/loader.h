#pragma once
// The update source's metadata: the product list, every product inf file and, on demand, a
// build inf file and its pre-upgrade checker, all fetched over HTTP(S) and read as they
// stream in.
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "checkupgrade/loader/parser.h"
#include "checkupgrade/loader/types.h"
#include "http/http.h"
#include "osdefs/osdefs.h"
#include "osdetect/osdetect.h"
#include "version/version.h"

namespace kavri::loader {

// The host's OS in the update source's notation: Debian's short version gets ".0", Red Hat's
// an "el" in front; other vendors' short versions stay as they are.
Os OsFromOpsys(const osdetect::OsInfo& info);

// Bounds on what the update source may send, far above any real source. Everything is read
// as it arrives; these keep a source that sends without end from exhausting memory or the disk.
// Past one of them the load or the download fails: "URL is larger than N MiB", "URL lists more
// than N products", "URL goes past N MiB of metadata in all".
inline constexpr size_t kMaxDocumentBytes = 16 << 20;  // each metadata document
inline constexpr size_t kMaxMetadataBytes = 64 << 20;  // the product list and inf files together
inline constexpr size_t kMaxProducts = 1000;           // references taken from the product list
inline constexpr size_t kMaxCheckerBytes = 64 << 20;   // the checker

class Loader {
 public:
  // Fetches source + "/products.inf3" and every product inf file it lists. The first request
  // that fails (connection, TLS, URL, a status other than 200) fails the whole load. With
  // `system` every file is still read whole, but only that system's entries are kept: the
  // queries below then answer for it alone.
  static Result<Loader> New(std::string source, std::optional<http::Client> client = std::nullopt,
                            std::optional<Os> system = std::nullopt);

  // A loader over metadata already read.
  Loader(std::string source, http::Client client, std::vector<std::string> knownProducts,
         std::vector<Entry> entries);

  const std::string& Source() const { return source; }
  const http::Client& Client() const { return client; }
  const std::vector<Entry>& Entries() const { return entries; }

  // Versions of the entries for `os` (any OS when absent) that may be installed over
  // `current` (no bound when absent): from UpgradeFrom on, and newer than `current`.
  // Entry order, duplicates kept.
  std::vector<version::Version> GetVersionsFiltered(
      const std::optional<Os>& os, const std::optional<std::string>& current) const;
  // The greatest of those, if any.
  std::optional<version::Version> GetMaxVersionFiltered(
      const std::optional<Os>& os, const std::optional<std::string>& current) const;

  // The checker URL of `version` for `os`, from the build inf file of its first entry.
  Result<std::string> getPreUpgradeURL(const Os& os, const std::string& version) const;

  // Downloads the checker of `version` for `os` into `file`, which is complete when this
  // returns. A checker is code that will run as root, so every request that led to it (the
  // metadata, the build inf file and the checker itself) must have used https from the first
  // URL through every redirect, and must have arrived whole; otherwise nothing more is
  // fetched and this fails with "URL was not fetched over https all the way", or with the
  // error of the transfer that broke off.
  Status DownloadPreUpgradeScript(const osdefs::File& file, const std::string& version,
                                  const Os& os) const;

 private:
  Loader(std::string source, http::Client client);
  Status getProducts();
  Status getEntries(const std::optional<Os>& system);
  // How a document's transfer went, once its body had begun.
  struct Fetched {
    Status broken;  // the error of a transfer that broke off
    bool httpsAllTheWay = false;
    // Why what was read may not lead to a checker (see untrusted), if it may not.
    Status distrust(const std::string& url) const;
  };
  // GETs url into the document reader. A request error is returned; a transfer that breaks
  // off once the body has begun is handed to the reader as its decoding failure instead. A
  // body past kMaxDocumentBytes, or past what `budget` has left when given (it is reduced by
  // the body), fails the fetch.
  Status fetchDocument(const std::string& url, DocumentReader& doc, Fetched& fetched,
                       size_t* budget = nullptr) const;
  struct CheckerLink {
    std::string url;
    Status distrust;  // of the build inf file it was read from
  };
  Result<CheckerLink> findChecker(const Os& os, const std::string& version) const;

  std::string source;
  http::Client client;
  std::vector<std::string> knownProducts;
  std::vector<Entry> entries;
  // Why the metadata may not lead to a checker, for its first document that was not fetched
  // over https all the way ("URL was not fetched over https all the way") or whose transfer
  // broke off (that transfer's own error). Listing upgrades does not mind either.
  Status untrusted;
  // What is left of kMaxMetadataBytes while the metadata is loaded.
  size_t metadataBudget = kMaxMetadataBytes;
};

}  // namespace kavri::loader
