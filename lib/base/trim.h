#pragma once
#include <string_view>

namespace kavri {

// What the panel's one-line files and programs' answers are trimmed of.
inline constexpr std::string_view kBlanks = " \t\n";
// The C locale's white space.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// s without the leading bytes found in cut.
constexpr std::string_view TrimLeft(std::string_view s, std::string_view cut = kWhiteSpace) {
  size_t i = s.find_first_not_of(cut);
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

// s without the trailing bytes found in cut.
constexpr std::string_view TrimRight(std::string_view s, std::string_view cut = kWhiteSpace) {
  size_t i = s.find_last_not_of(cut);
  return i == std::string_view::npos ? std::string_view() : s.substr(0, i + 1);
}

constexpr std::string_view Trim(std::string_view s, std::string_view cut = kWhiteSpace) {
  return TrimRight(TrimLeft(s, cut), cut);
}

}  // namespace kavri
