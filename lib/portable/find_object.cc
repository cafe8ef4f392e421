/*
 * Finds the loaded object around an address by walking program headers with dl_iterate_phdr.
 * FindObject hands a Search to visit, which computes each object's range and stops the walk at the
 * first match. The link map is found separately, by comparing dynamic section addresses in the
 * loader's own list.
 */
#include "portable/find_object.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

namespace kavri::portable {

namespace {

struct Search {
  uintptr_t address;
  FoundObject* out;
  r_debug* debug;  // the loader's list of objects, from the program's DT_DEBUG
  bool found;
};

r_debug* debugOf(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
    auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    for (; dyn->d_tag != DT_NULL; ++dyn) {
      if (dyn->d_tag == DT_DEBUG) return reinterpret_cast<r_debug*>(dyn->d_un.d_ptr);
    }
  }
  return nullptr;
}

int visit(dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<Search*>(data);
  // The program comes first; its DT_DEBUG leads to the loader's link maps.
  if (!s->debug) s->debug = debugOf(info);
  const uintptr_t page = static_cast<uintptr_t>(getpagesize());
  // These starting values form an empty range, so an object without loadable segments matches
  // nothing.
  uintptr_t start = UINTPTR_MAX, end = 0, ehFrame = 0, dynamic = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    uintptr_t at = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD) {
      // Rounds down to the page: with 4096-byte pages, 0x401234 gives 0x401000. The end is not
      // rounded.
      if ((at & ~(page - 1)) < start) start = at & ~(page - 1);
      if (at + ph.p_memsz > end) end = at + ph.p_memsz;
    } else if (ph.p_type == PT_GNU_EH_FRAME) {
      ehFrame = at;
    } else if (ph.p_type == PT_DYNAMIC) {
      dynamic = at;
    }
  }
  if (s->address < start || s->address >= end) return 0;
  FoundObject& o = *s->out;
  // Reached on a match only, so a failed search leaves `*out` untouched.
  o = FoundObject{};
  o.mapStart = reinterpret_cast<void*>(start);
  o.mapEnd = reinterpret_cast<void*>(end);
  o.ehFrame = reinterpret_cast<void*>(ehFrame);
  // The loader holds its list still while dl_iterate_phdr runs.
  if (s->debug && dynamic) {
    for (link_map* m = s->debug->r_map; m; m = m->l_next) {
      if (reinterpret_cast<uintptr_t>(m->l_ld) == dynamic) {
        o.linkMap = m;
        break;
      }
    }
  }
  s->found = true;
  // A non-zero result ends dl_iterate_phdr.
  return 1;
}

}  // namespace

int FindObject(void* address, FoundObject* out) {
  Search s{reinterpret_cast<uintptr_t>(address), out, nullptr, false};
  dl_iterate_phdr(visit, &s);
  return s.found ? 0 : -1;
}

}  // namespace kavri::portable
