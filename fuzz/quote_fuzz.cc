// Quoting must turn any bytes into one printable line that a terminal cannot act on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/quote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string q = kavri::Quote(in);
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') abort();
  for (unsigned char c : q) {
    if (c < 0x20 || c == 0x7f) abort();
  }
  // Every quote inside is escaped, so the quoted text ends where it seems to.
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    if (q[i] == '\\')
      ++i;
    else if (q[i] == '"')
      abort();
  }
  return 0;
}
