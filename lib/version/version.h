#pragma once
// Three-part version numbers: lenient parsing of dotted text, printing and ordering.
#include <cstdint>
#include <string>
#include <string_view>

namespace kavri::version {

struct Version {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Patch = 0;
};

// Never fails: a missing part, or one that is not a decimal integer within the signed
// 32-bit range, counts as 0 without affecting the others. Numbers after the third are ignored.
Version FromString(std::string_view text);

// "Major.Minor.Patch", always three parts.
std::string String(const Version& v);

// a comes strictly after b (Major, then Minor, then Patch, as signed integers).
bool IsMore(const Version& a, const Version& b);
bool EqualsOrMore(const Version& a, const Version& b);
bool Equals(const Version& a, const Version& b);

}  // namespace kavri::version
