/*
 * The getters return copies of the record's fields, empty or zero before detection, and Detect
 * forwards to the private detect, which holds the platform's steps, and returns its Status
 * unchanged.
 */
#include "osdetect/osdetect.h"

namespace kavri::osdetect {

std::string Opsys::Name() const { return name; }
std::string Opsys::Vendor() const { return vendor; }
std::string Opsys::Arch() const { return arch; }
std::string Opsys::Version() const { return version; }
std::string Opsys::ShortVersion() const { return shortVersion; }
std::string Opsys::Codename() const { return codename; }
std::string Opsys::PkgType() const { return pkgtype; }
std::string Opsys::Edition() const { return edition; }
std::intptr_t Opsys::BuildID() const { return buildID; }

Status Opsys::Detect() { return detect(); }

}  // namespace kavri::osdetect
