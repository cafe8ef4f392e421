#pragma once
// What the upgrade commands ask of the update source: the versions this host may upgrade to,
// the latest of them, and the pre-upgrade checker of a version.
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "checkupgrade/loader/loader.h"
#include "http/http.h"
#include "osdefs/osdefs.h"
#include "osdetect/osdetect.h"

namespace kavri::checkupgrade {

class CheckUpgrade {
 public:
  CheckUpgrade(osdefs::LocalInstance os, loader::Loader ld)
      : os(std::move(os)), ld(std::move(ld)) {}

  // The versions `current` may be upgraded to on the host `info` describes, in the update
  // source's order ("18.0.62"), duplicates kept.
  std::vector<std::string> ListAvailable(const std::string& current,
                                         const osdetect::OsInfo& info) const;
  // The greatest of them.
  std::optional<std::string> GetLatest(const std::string& current,
                                       const osdetect::OsInfo& info) const;
  // Downloads the checker of `version` for this host into `file`.
  Status DownloadChecker(const osdefs::File& file, const std::string& version,
                         const osdetect::OsInfo& info) const;

 private:
  osdefs::LocalInstance os;
  loader::Loader ld;
};

// Loads the metadata of `source`, which the caller has chosen (the program takes "--source",
// else local.GetSource()). The load's error is returned unchanged. With `host`, only the
// entries of its system are kept, and the queries must be asked for that host.
Result<CheckUpgrade> GetChecker(std::string source, std::optional<http::Client> client,
                                osdefs::LocalInstance local,
                                const osdetect::OsInfo* host = nullptr);

}  // namespace kavri::checkupgrade
