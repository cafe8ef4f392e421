// XML token reader, lenient mode, as used for the update source's product inf files.
#include "fuzz/xml_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavri::xml::fuzz::check(kavri::xml::Mode::Lenient, data, size);
  return 0;
}
