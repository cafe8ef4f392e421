// Definitions of C library symbols that g++-12's libstdc++.a and libgcc.a refer to but that
// the oldest supported C library (glibc 2.28) lacks. Only portable builds link this; each
// definition is right on every C library, old or new, because the program uses its own
// copy whatever the C library has: the references are resolved when the program is linked
// and the definitions are not exported.
#include "portable/find_object.h"

#define KAVRI_LOCAL __attribute__((visibility("hidden")))

extern "C" {

// libstdc++ skips atomic reference counting while this is nonzero. The C library clears
// its own copy when a second thread starts; this copy is never set, so atomics are always
// used: correct with any number of threads.
KAVRI_LOCAL char __libc_single_threaded = 0;

KAVRI_LOCAL int _dl_find_object(void* address, kavri::portable::FoundObject* out) {
  return kavri::portable::FindObject(address, out);
}

}  // extern "C"
