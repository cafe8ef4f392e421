#pragma once
// The host's operating system: distribution, release, package format and architecture.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavri::osdetect {

// What the upgrade checker needs to know about the host, so that it can be given
// something other than a detected record.
class OsInfo {
 public:
  virtual ~OsInfo() = default;
  virtual std::string Arch() const = 0;
  virtual std::intptr_t BuildID() const = 0;
  virtual std::string Edition() const = 0;
  virtual std::string ShortVersion() const = 0;
  virtual std::string Vendor() const = 0;
};

// Empty until Detect fills it from the release files and uname. After a failed Detect
// it holds whatever the steps had found so far and must not be used.
class Opsys : public OsInfo {
 public:
  std::string Name() const;
  std::string Vendor() const override;
  std::string Arch() const override;
  std::string Version() const;
  std::string ShortVersion() const override;
  std::string Codename() const;
  std::string PkgType() const;
  std::string Edition() const override;
  std::intptr_t BuildID() const override;

  // Call once on a fresh record. Errors: "OS version file not found",
  // "read /etc/lsb-release: larger than 16 MiB",
  // "error reading version file: ...", "cannot determine version scanning \"...\"",
  // "uname failed: ...", "unknown package type for vendor \"...\"".
  Status Detect();

 private:
  // Lets the unit tests and fuzz targets drive the steps one at a time.
  friend struct OpsysPeer;

  Status detect();
  // Sets *tooLarge when the file is past the bound it is read within.
  Status inspectLsb(bool* tooLarge = nullptr);
  Status inspectLinuxFamily();
  Status inspectUname();
  // The content-level halves of the two file steps.
  void scanLsb(std::string_view content);
  Status scanFamilyLine(std::string_view firstLine);

  std::string name;
  std::string vendor;
  std::string version;
  std::string shortVersion;
  std::string arch;
  std::string codename;
  std::string pkgtype;
  // Linux detection never sets these two; other platforms report them.
  std::string edition;
  std::intptr_t buildID = 0;
};

}  // namespace kavri::osdetect
