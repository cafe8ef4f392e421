// The hand-written matchers of version lines and release files against the regular
// expressions they stand for: any difference is a fault.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scan/scan_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavri::scan::reference;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const Matcher& m : matchers()) {
    if (m.ours(text) != re2Groups(m.re, text)) std::abort();
  }
  return 0;
}
