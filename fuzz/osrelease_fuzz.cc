// The distribution release files: lsb-release lines and the first line of a family file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "osdetect/osdetect.h"
#include "osdetect/osdetect_linux.h"

using kavri::osdetect::Opsys;
using kavri::osdetect::OpsysPeer;

namespace {

bool onlyVersionChars(std::string_view s) {
  // A leading "el" is dropped once before the check: "el9.4" passes as "9.4", while "el" alone
  // leaves nothing and fails.
  if (s.starts_with("el")) s.remove_prefix(2);
  return !s.empty() && s.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  Opsys lsb;
  OpsysPeer::scanLsb(lsb, input);
  // Values come from lines, so none can span one.
  if (lsb.Vendor().find('\n') != std::string::npos ||
      lsb.Version().find('\n') != std::string::npos) {
    std::abort();
  }

  Opsys family;
  OpsysPeer::setVendor(family, "RedHat");
  // Without a newline find gives npos, and substr then takes the whole input as the line.
  std::string_view firstLine = input.substr(0, input.find('\n'));
  // Version and vendor are held to the rules below only after a false result; after a true one
  // nothing is checked.
  if (!OpsysPeer::scanFamilyLine(family, firstLine)) {
    if (!onlyVersionChars(family.Version())) std::abort();
    const std::string v = family.Vendor();
    if (v != "RedHat" && v != "CentOS" && v != "CloudLinux" && v != "AlmaLinux" && v != "Rocky" &&
        v != "VZLinux") {
      std::abort();
    }
  }

  for (std::string_view vendor : {"Ubuntu", "Debian"}) {
    std::string shortVersion = kavri::osdetect::getShortVersion(input, vendor);
    // The short version must be a piece of the input itself; an empty one passes, since find
    // places it at 0.
    if (input.find(shortVersion) == std::string_view::npos) std::abort();
  }
  kavri::osdetect::archFromMachine(input);
  return 0;
}
