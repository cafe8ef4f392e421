#pragma once
// Whether the reader and its decoder take their SSE2 paths. The build switch
// KAVRI_XML_SIMD=OFF (CMake) builds the plain code instead, as machines without SSE2 get it,
// so that CI can hold both to the same tests and corpora. Measured on bench/upgrade.sh, the
// three paths together make the parser 7-14 % faster (four alternating runs).
#if defined(__SSE2__) && !defined(KAVRI_XML_NO_SIMD)
#define KAVRI_XML_SIMD 1
#include <emmintrin.h>
#else
#define KAVRI_XML_SIMD 0
#endif

namespace kavri::xml {

inline constexpr bool kSimd = KAVRI_XML_SIMD;

}  // namespace kavri::xml
