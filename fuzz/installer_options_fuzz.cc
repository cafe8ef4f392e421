// The installer's completion answer is outside data: any bytes must decode or fail cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavri/installer_completion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kavri::Result<kavri::OptionTable> table = kavri::decodeAiCompletion(text);
  if (table) {
    for (const auto& [name, opt] : *table) {
      // Decoded entries never carry version bounds.
      if (!opt.Min.empty() || !opt.Max.empty()) __builtin_trap();
      static_cast<void>(name);
    }
  } else if (table.error().message().empty()) {
    __builtin_trap();
  }
  return 0;
}
