#include "osdetect/osdetect_linux.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/format.h"
#include "base/io.h"
#include "osdetect/osdetect.h"
#include "scan/scan.h"

namespace kavri::osdetect {

std::string rootpath;

namespace {

constexpr Codename kDebianCodenames[] = {
    {"7", "wheezy"},    {"8", "jessie"},    {"9", "stretch"}, {"10", "buster"},
    {"11", "bullseye"}, {"12", "bookworm"}, {"13", "trixie"},
};

constexpr Codename kUbuntuCodenames[] = {
    {"12.04", "precise"}, {"14.04", "trusty"}, {"16.04", "xenial"}, {"18.04", "bionic"},
    {"20.04", "focal"},   {"22.04", "jammy"},  {"24.04", "noble"},
};

struct FamilyFile {
  std::string_view path;
  std::string_view vendor;
};

// Probed in this order; the generic Red Hat file comes last because the derivatives
// keep one too.
constexpr FamilyFile kFamilyFiles[] = {
    {"/etc/debian_version", "Debian"},   {"/etc/CloudLinux-release", "CloudLinux"},
    {"/etc/vzlinux-release", "VZLinux"}, {"/etc/almalinux-release", "AlmaLinux"},
    {"/etc/rocky-release", "Rocky"},     {"/etc/redhat-release", "RedHat"},
};

// Derivatives that only say who they are on the first line of the Red Hat file; the first
// word found in this order wins.
constexpr std::string_view kRedHatDerivatives[] = {"CentOS", "CloudLinux", "AlmaLinux", "Rocky"};

// Release files are a few lines. Only a regular file is read, so that a FIFO cannot hold
// kavri, and only so much of it:
// - lsb-release whole, since a later line overrides an earlier one; a larger file is refused
//   with the bound named, since reading part of it could give another answer;
// - a family file up to its first line, which is all that is read of it.
constexpr size_t kLsbLimit = 16 << 20;
constexpr size_t kFirstLineLimit = 1 << 20;

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// A fixed-size uname field up to its first zero byte.
template <size_t N>
std::string_view field(const char (&f)[N]) {
  return std::string_view(f, strnlen(f, N));
}

std::string lookupCodename(std::span<const Codename> table, std::string_view version) {
  for (const Codename& c : table) {
    if (version.starts_with(c.release)) return std::string(c.codename);
  }
  return {};
}

}  // namespace

const std::span<const Codename> debianCodenames(kDebianCodenames);
const std::span<const Codename> ubuntuCodenames(kUbuntuCodenames);

std::string getShortVersion(std::string_view version, std::string_view vendor) {
  // "\d+\.\d+" for Ubuntu, "\d+" otherwise; the first match, or nothing.
  std::optional<std::string_view> found =
      vendor == "Ubuntu" ? scan::FirstMajorMinor(version) : scan::FirstDigits(version);
  return found ? std::string(*found) : std::string();
}

std::string archFromMachine(std::string_view machine) {
  if (machine == "aarch64") return "aarch64";
  if (machine.find("64") != std::string_view::npos) return "x86_64";
  return "i386";
}

Status Opsys::detect() {
  // lsb-release is only a first choice: when it is missing, unreadable or incomplete, the
  // family files decide. One too large to read is no reason to take another answer.
  bool tooLarge = false;
  if (Status lsb = inspectLsb(&tooLarge)) {
    if (tooLarge) return lsb;
    if (Status err = inspectLinuxFamily()) return err;
  }
  if (Status err = inspectUname()) return err;

  if (vendor == "Debian" || vendor == "Ubuntu") {
    pkgtype = "deb";
  } else if (vendor == "CentOS" || vendor == "RedHat" || vendor == "CloudLinux" ||
             vendor == "VZLinux" || vendor == "AlmaLinux" || vendor == "Rocky") {
    pkgtype = "rpm";
  } else {
    return Error(Format("unknown package type for vendor %q", vendor));
  }

  if (codename.empty() && vendor == "Debian") codename = lookupCodename(debianCodenames, version);
  if (codename.empty() && vendor == "Ubuntu") codename = lookupCodename(ubuntuCodenames, version);
  shortVersion = getShortVersion(version, vendor);
  return std::nullopt;
}

Status Opsys::inspectLsb(bool* tooLarge) {
  const std::string path = rootpath + "/etc/lsb-release";
  Result<Fd> fd = OpenRegularFile(path);
  if (!fd) return fd.error();
  std::string content;
  if (int err = ReadAll(fd->get(), content, kLsbLimit)) {
    if (err != EFBIG) return FileError("read", path, err);
    if (tooLarge) *tooLarge = true;
    return Error(Format("read %s: larger than %d MiB", path, kLsbLimit >> 20));
  }
  scanLsb(content);
  if (vendor.empty() || version.empty()) return Error("Vendor or version is not detected");
  return std::nullopt;
}

void Opsys::scanLsb(std::string_view content) {
  while (true) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    // "^(.+)=(.+)$", byte-wise: release files need not be UTF-8.
    if (std::optional<scan::KeyValue> kv = scan::KeyAndValue(line)) {
      const std::string_view key = kv->key, value = kv->value;
      // Values are kept verbatim, quotes included: the update source knows hosts by them.
      if (key == "DISTRIB_ID") {
        vendor = value;
      } else if (key == "DISTRIB_RELEASE") {
        version = value;
      } else if (key == "DISTRIB_CODENAME") {
        codename = value;
      }
    }
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
}

Status Opsys::inspectLinuxFamily() {
  const FamilyFile* found = nullptr;
  for (const FamilyFile& f : kFamilyFiles) {
    if (exists(rootpath + std::string(f.path))) {
      found = &f;
      break;
    }
  }
  if (found == nullptr) return Error("OS version file not found");
  vendor = found->vendor;

  const std::string path = rootpath + std::string(found->path);
  Result<Fd> fd = OpenRegularFile(path);
  if (!fd) return Error(Format("error reading version file: %v", fd.error()));
  std::string start;
  int err = ReadAll(fd->get(), start, kFirstLineLimit);
  size_t nl = start.find('\n');
  if (err == EFBIG && nl == std::string::npos) {
    return Error(Format("error reading version file: read %s: first line longer than %d MiB", path,
                        kFirstLineLimit >> 20));
  }
  if (err != 0 && err != EFBIG) {
    return Error(Format("error reading version file: %v", FileError("read", path, err)));
  }
  return scanFamilyLine(std::string_view(start).substr(0, nl));
}

Status Opsys::scanFamilyLine(std::string_view firstLine) {
  // "[^0-9.]* ?([0-9.]+) ?.*"
  std::optional<std::string_view> found = scan::FirstVersionRun(firstLine);
  if (!found) return Error(Format("cannot determine version scanning %q", firstLine));
  const std::string run(*found);
  version = firstLine.find("Enterprise Linux") != std::string_view::npos ? "el" + run : run;

  for (std::string_view word : kRedHatDerivatives) {
    if (vendor != "RedHat") break;
    if (firstLine.find(word) != std::string_view::npos) vendor = word;
  }
  if (vendor == "RedHat" && firstLine.find("Virtuozzo Linux") != std::string_view::npos) {
    vendor = "VZLinux";
  }
  return std::nullopt;
}

Status Opsys::inspectUname() {
  struct utsname u {};
  if (uname(&u) != 0) return Error(Format("uname failed: %v", ErrnoText(errno)));
  arch = archFromMachine(field(u.machine));
  name = field(u.sysname);
  return std::nullopt;
}

}  // namespace kavri::osdetect
