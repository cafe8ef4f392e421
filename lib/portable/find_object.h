#pragma once
// The C library's _dl_find_object (glibc 2.35), built on dl_iterate_phdr, which every C
// library kavri runs on has. g++-12's static unwinder calls _dl_find_object to find the
// unwind tables of the code a thrown exception passes through; a portable build links the
// unwinder statically and supplies the function itself (libc_symbols.cc), so that
// exceptions work on C libraries without it too.
#include <cstdint>

struct link_map;

namespace kavri::portable {

// The layout of glibc's struct dl_find_object on every 64-bit target kavri is built for.
struct FoundObject {
  unsigned long long flags;
  void* mapStart;
  void* mapEnd;
  link_map* linkMap;
  void* ehFrame;
  unsigned long long reserved[7];
};

// Finds the loaded object whose mapping holds `address`: 0 and `*out` filled in, or -1.
// The mapping runs from the page of its first loadable segment to the end of its last, as
// the C library counts it; ehFrame is its PT_GNU_EH_FRAME segment or null.
int FindObject(void* address, FoundObject* out);

}  // namespace kavri::portable
