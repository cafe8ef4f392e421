// Lexical path cleaning: idempotent, no empty or "." elements, no ".." below the root.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string c = kavri::CleanPath(in);
  if (c.empty()) abort();
  if (kavri::CleanPath(c) != c) abort();
  // The root "/" is the one result that may end in a slash, hence the size test.
  if (c.size() > 1 && c.back() == '/') abort();
  if (c.find("//") != std::string::npos || c.find("/./") != std::string::npos) abort();
  if (c == "/.." || c.starts_with("/../")) abort();
  size_t cut = in.find('\n');
  // Only the first newline cuts: "x\ny" gives a = "x" and b = "y", and without a newline b is
  // empty.
  std::string_view a = in.substr(0, cut),
                   b = cut == std::string_view::npos ? "" : in.substr(cut + 1);
  std::string j = kavri::JoinPath({"/usr/local/kvr", a, b});
  if (!j.starts_with("/")) abort();
  return 0;
}
