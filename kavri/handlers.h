#pragma once
// The form of every command and the handlers the dispatch table registers.
#include <string>
#include <vector>

#include "base/error.h"

namespace kavri {

using Args = std::vector<std::string>;
using Handler = Status (*)(const Args& args);

// The handlers bear their commands' names ("logFn" for "log"), in a namespace of their own so
// that none of them clashes with a library namespace such as kavri::version.
namespace handlers {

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

}  // namespace handlers

}  // namespace kavri
