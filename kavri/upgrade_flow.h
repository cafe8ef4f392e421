#pragma once
// The two upgrade commands once their arguments are read.
#include <optional>
#include <string>

#include "base/error.h"

namespace kavri::upgradeflow {

struct Request {
  std::optional<std::string> source;   // the "--source" value
  std::optional<std::string> version;  // checkupgrade's VERSION
};

// Prints the versions this installation may upgrade to on this host.
Status listUpgrades(const Request& r);
// Downloads the pre-upgrade checker of the named or latest version into a private temporary
// file, runs it with the product's PHP interpreter and removes the file.
Status checkUpgrade(const Request& r);

}  // namespace kavri::upgradeflow
