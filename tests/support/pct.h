#pragma once
// Percent-encoding of the recorder's configuration and records: one field per
// blank-separated word, whatever bytes the value holds.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace kvrtest::pct {

inline std::string encode(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::strchr("._/-=:,+@", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (out.empty()) out = "%";  // an empty value still takes a field
  return out;
}

inline std::string decode(std::string_view s) {
  if (s == "%") return "";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace kvrtest::pct
