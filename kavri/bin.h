#pragma once
#include <string>
#include <vector>

#include "base/error.h"

namespace kavri {

// Finds args[0] in the first of dirs that holds it and runs it, directly or under
// config().phpPath when its resolved path ends in ".php".
Status executeFirstInPaths(const std::vector<std::string>& dirs,
                           const std::vector<std::string>& args);
bool kavriUtilExist(const std::string& path);
bool isPhpFile(const std::string& path);

}  // namespace kavri
