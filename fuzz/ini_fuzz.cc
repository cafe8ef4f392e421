// The INI reader takes the panel's settings files, which an administrator edits by hand.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ini/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  kavri::Result<kavri::ini::File> file = kavri::ini::File::Parse(content);
  if (!file) {
    if (file.error().message().empty()) std::abort();
    return 0;
  }
  // Every section and key is found again by its own name, and as itself.
  for (const kavri::ini::Section& section : file->Sections()) {
    if (file->GetSection(section.Name()) != &section) std::abort();
    for (const kavri::ini::Key& key : section.Keys()) {
      if (key.Name().empty() || section.GetKey(key.Name()) != &key) std::abort();
      if (key.String().size() > kavri::ini::kMaxValueBytes + size) std::abort();
    }
  }
  return 0;
}
