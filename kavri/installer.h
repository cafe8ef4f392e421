#pragma once
#include <string>

namespace kavri {

// The installer program: "KAVRI_INSTALLER" when set and not empty, else config().installerPath.
std::string getAiPath();

}  // namespace kavri
