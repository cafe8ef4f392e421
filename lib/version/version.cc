#include "version/version.h"

#include <limits>
#include <tuple>

namespace kavri::version {

namespace {

// An optional sign and one or more ASCII digits, nothing else, within int32.
int64_t parsePart(std::string_view part) {
  bool negative = false;
  if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
    negative = part[0] == '-';
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  int64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Past 2^31 nothing can bring it back into range; stopping here also keeps
    // long digit runs from overflowing.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return 0;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return value;
}

auto key(const Version& v) { return std::tie(v.Major, v.Minor, v.Patch); }

}  // namespace

Version FromString(std::string_view text) {
  int64_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    parts[i] = parsePart(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

std::string String(const Version& v) {
  return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Patch);
}

bool IsMore(const Version& a, const Version& b) { return key(a) > key(b); }
bool EqualsOrMore(const Version& a, const Version& b) { return key(a) >= key(b); }
bool Equals(const Version& a, const Version& b) { return key(a) == key(b); }

}  // namespace kavri::version
