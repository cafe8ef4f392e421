#pragma once
// The records of the update source's metadata.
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

// One build of one release: product version KavriVersion exists for os, may be installed
// over any version from UpgradeFrom on, and is described by the build inf file at InfPath.
struct Entry {
  Os os;
  version::Version KavriVersion;
  std::string UpgradeFrom;  // parsed only when filtering
  std::string InfPath;      // absolute URL
};

// The path up to, not including, its last "/" ("" when it has none).
std::string dirPart(std::string_view path);

}  // namespace kavri::loader
