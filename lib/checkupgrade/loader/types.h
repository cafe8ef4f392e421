#pragma once
// The records of the update source's metadata.
#include <memory>
#include <string>
#include <string_view>

#include "version/version.h"

namespace kavri::loader {

// An operating system in the update source's notation (Debian 12 is "12.0", Red Hat 9 "el9").
struct Os {
  std::string Version;
  std::string Name;
  std::string Arch;
  std::string Edition;  // "Core" for a core edition, else empty
};

// Byte-for-byte equality of all four fields.
bool osEquals(const Os& a, const Os& b);

// One release, as a product inf file lists it: product version KavriVersion may be installed
// over any version from UpgradeFrom on.
struct Release {
  version::Version KavriVersion;
  std::string UpgradeFrom;  // parsed only when filtering
  std::string Base;         // the URL its builds' paths are relative to
};

// One build of one release: the release exists for os and is described by the build inf file
// at InfPath(). The entries of one system share its Os, and the builds of one release their
// Release: each entry's own copies were three quarters of it, and a source lists a dozen systems
// in tens of thousands of entries. Measured on bench/upgrade.sh: listupgrade's peak
// 25.0 -> 20.6 MB (Os) -> 19.4 MB (Release) -> 18.4 MB (the base URL in it), time unchanged
// (interleaved runs).
struct Entry {
  std::shared_ptr<const Os> os;            // never null
  std::shared_ptr<const Release> release;  // never null
  std::string Config;                      // the build's path, relative to release->Base

  // The build inf file's absolute URL.
  std::string InfPath() const;
};

// The path up to, not including, its last "/" ("" when it has none).
std::string dirPart(std::string_view path);

}  // namespace kavri::loader
