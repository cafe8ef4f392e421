// Build inf files come from the update source and name the checker that runs as root: any
// bytes must give a URL below the build's directory or nothing, whatever the body's split.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "checkupgrade/loader/parser.h"

using namespace kavri;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string base = "https://src.example/kavri/r1";
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto whole = loader::buildToCheckerLink(base, loader::sourceFromView(doc, 5));
  if (whole && !whole->starts_with(base + "/")) std::abort();

  loader::BuildInfHandler h(base);
  loader::DocumentReader r(xml::Mode::Strict, h);
  size_t cut = size == 0 ? 0 : data[0] % size;
  if (r.Feed(doc.substr(0, cut))) r.Feed(doc.substr(cut));
  r.Finish();
  if (h.url != whole) std::abort();
  return 0;
}
