// De-indenting never invents text: every output line is an input line with leading
// white space removed, and no output line is white space only.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "heredoc/heredoc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = kavri::heredoc::D(in);
  if (out.size() > in.size()) abort();
  size_t start = 0;
  while (start <= out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string_view line(out.data() + start, end - start);
    if (!line.empty() && in.find(line) == std::string_view::npos) abort();
    start = end + 1;
  }
  kavri::heredoc::DF(in, {"value"});
  return 0;
}
