// The product list comes from the update source: any bytes must decode or stop cleanly, and
// the result must not depend on how the transfer split the body.
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "checkupgrade/loader/parser.h"
#include "logger/logger.h"

using namespace kavri;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int quiet =
      (logger::processLogger.diagnostics.fd = open("/dev/null", O_WRONLY | O_CLOEXEC));
  static_cast<void>(quiet);
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto whole = loader::productListToInfList(loader::sourceFromView(doc));

  loader::ProductListHandler h;
  loader::DocumentReader r(xml::Mode::Strict, h);
  size_t cut = size == 0 ? 0 : data[0] % size;
  if (r.Feed(doc.substr(0, cut))) r.Feed(doc.substr(cut));
  r.Finish();
  if (h.references != whole) std::abort();
  return 0;
}
