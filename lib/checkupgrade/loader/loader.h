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
  // that fails (connection, TLS, URL, a status other than 200) fails the whole load.
  static Result<Loader> New(std::string source, std::optional<http::Client> client = std::nullopt);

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
  // URL through every redirect; otherwise nothing more is fetched and this fails.
  Status DownloadPreUpgradeScript(const osdefs::File& file, const std::string& version,
                                  const Os& os) const;

 private:
  Loader(std::string source, http::Client client);
  Status getProducts();
  Status getEntries();
  // GETs url into the document reader. A request error is returned; a transfer that breaks
  // off once the body has begun is handed to the reader as its decoding failure instead.
  // Records whether the fetch was https all the way. A body past kMaxDocumentBytes, or past
  // what `budget` has left when given (it is reduced by the body), fails the fetch.
  Status fetchDocument(const std::string& url, DocumentReader& doc, bool& httpsAllTheWay,
                       size_t* budget = nullptr) const;
  struct CheckerLink {
    std::string url;
    std::string infPath;          // the build inf file it was read from
    bool httpsAllTheWay = false;  // of that build inf file
  };
  Result<CheckerLink> findChecker(const Os& os, const std::string& version) const;

  std::string source;
  http::Client client;
  std::vector<std::string> knownProducts;
  std::vector<Entry> entries;
  // The first metadata URL not fetched over https all the way, if any.
  std::optional<std::string> insecureUrl;
  // What is left of kMaxMetadataBytes while the metadata is loaded.
  size_t metadataBudget = kMaxMetadataBytes;
};

}  // namespace kavri::loader
