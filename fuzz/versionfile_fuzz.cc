// The product's version file: version, build target and build stamp on one line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kavri/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kavri::Version v;
  if (kavri::parseVersionFile(input, v)) return 0;
  if (v.version.empty() || v.version.find_first_not_of("0123456789.") != std::string::npos) {
    std::abort();
  }
  if (v.buildDate.empty()) std::abort();
  v.String();
  return 0;
}
