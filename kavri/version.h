#pragma once
// The report of the installed product's version and of the host it runs on.
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "osdetect/osdetect.h"

namespace kavri {

// Not the three-part number of lib/version: the texts of one version report.
struct Version {
  std::string arch;         // empty when the host OS could not be identified
  std::string buildDate;    // "20YY/MM/DD HH:00"
  std::string buildTarget;  // the distribution the build was made for
  std::string productName;
  std::string revision;          // source revision of the build
  std::string runtimeOsVersion;  // "Vendor Version" of the host; empty when unidentified
  std::string version;           // the installed product version

  // The four-line report, every colon in the sixteenth column.
  std::string String() const;
  // First word of the release file, or "" (with a warning when the file cannot be read).
  std::string getKavriReleaseVersion() const;
  // "20YY/MM/DD HH:00" from a stamp ending in YYMMDDxHH; a shorter stamp is kept as it is.
  std::string dateToHuman(std::string_view stamp) const;
};

// Reads the version, release and revision files and identifies the host. Errors: a read
// error of the version or revision file, "failed to parse version: \"...\"".
Result<Version> newVersion();

// Fills version, buildTarget and buildDate from the version file's content.
// Error: "failed to parse version: \"...\"".
Status parseVersionFile(std::string_view content, Version& v);

// Where newVersion gets its empty OS record; replaceable for another platform or a test.
using OpsysFactory = std::unique_ptr<osdetect::Opsys> (*)();
extern OpsysFactory newOpsys;

}  // namespace kavri
