#pragma once
// The form of every command and the handlers the dispatch table registers.
#include <string>
#include <vector>

#include "base/error.h"

namespace kavri {

using Args = std::vector<std::string>;
using Handler = Status (*)(const Args& args);

Status help(const Args& args);
Status version(const Args& args);
Status db(const Args& args);
Status bin(const Args& args);
Status sbin(const Args& args);
Status php(const Args& args);
Status ext(const Args& args);
Status conf(const Args& args);
Status logFn(const Args& args);
Status installer(const Args& args);
Status repair(const Args& args);
Status daily(const Args& args);
Status login(const Args& args);
Status checkupgrade(const Args& args);
Status listupgrade(const Args& args);

}  // namespace kavri
