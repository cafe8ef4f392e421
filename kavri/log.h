#pragma once
#include <optional>
#include <string_view>

namespace kavri {

// The path of a short log name of kLogFiles (exact, case-sensitive), or nothing.
std::optional<std::string_view> findLogFile(std::string_view name);

}  // namespace kavri
