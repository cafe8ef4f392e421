#pragma once
// Detection internals, exposed for the unit tests and fuzz targets only.
#include <span>
#include <string>
#include <string_view>

#include "osdetect/osdetect.h"

namespace kavri::osdetect {

// Put in front of every release-file path. Empty in the program; tests point it at a
// fixture tree.
extern std::string rootpath;

struct Codename {
  std::string_view release;
  std::string_view codename;
};

// No key is a prefix of another key of the same table, so a prefix lookup finds at most one.
extern const std::span<const Codename> debianCodenames;
extern const std::span<const Codename> ubuntuCodenames;

// Major version for the update source: "22.04" for Ubuntu, "8" from "el8.8" elsewhere.
std::string getShortVersion(std::string_view version, std::string_view vendor);

// The architecture name for a uname machine name.
std::string archFromMachine(std::string_view machine);

struct OpsysPeer {
  static Status inspectLsb(Opsys& o) { return o.inspectLsb(); }
  static Status inspectLinuxFamily(Opsys& o) { return o.inspectLinuxFamily(); }
  static Status inspectUname(Opsys& o) { return o.inspectUname(); }
  static void scanLsb(Opsys& o, std::string_view content) { o.scanLsb(content); }
  static Status scanFamilyLine(Opsys& o, std::string_view line) { return o.scanFamilyLine(line); }
  static void setVendor(Opsys& o, std::string v) { o.vendor = std::move(v); }
};

}  // namespace kavri::osdetect
