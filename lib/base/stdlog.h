#pragma once
#include <string_view>

#include "base/format.h"

namespace kavri {

// The standard logger: one line on standard error, prefixed with the local
// "YYYY/MM/DD HH:MM:SS " and ended with a line feed when the text lacks one.
void LogLine(std::string_view text);

template <class... A>
void Logf(std::string_view fmt, const A&... args) {
  LogLine(Format(fmt, args...));
}

}  // namespace kavri
