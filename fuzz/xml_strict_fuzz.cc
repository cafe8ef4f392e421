// XML token reader, strict mode, as used for the update source's product list and build inf files.
#include "fuzz/xml_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavri::xml::fuzz::check(kavri::xml::Mode::Strict, data, size);
  return 0;
}
