#include "portable/find_object.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/auxv.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/emulated_test.h"

// The definition the unwinder uses: libc_symbols.cc's, linked into this test. (Named by
// its symbol: newer C library headers declare it with their own structure.)
extern "C" int unwinderFindObject(void* address,
                                  kavri::portable::FoundObject* out) __asm__("_dl_find_object");

namespace kavri::portable {
namespace {

int dataInProgram = 1;
void functionInProgram() {}

struct Place {
  const char* what;
  void* address;
};

// Before glibc 2.34 libresolv exports the function only by its inner name.
void* resolvFunction(void* resolv) {
  if (resolv == nullptr) return nullptr;
  void* f = dlsym(resolv, "res_mkquery");
  return f != nullptr ? f : dlsym(resolv, "__res_mkquery");
}

std::vector<Place> loadedPlaces() {
  void* resolv = dlopen("libresolv.so.2", RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(resolv, nullptr) << dlerror();
  std::vector<Place> places = {
      {"function of the program", reinterpret_cast<void*>(&functionInProgram)},
      {"data of the program", &dataInProgram},
      {"C library", reinterpret_cast<void*>(&strlen)},
      {"loader", reinterpret_cast<void*>(&dl_iterate_phdr)},
      {"library opened later", resolvFunction(resolv)},
  };
  // qemu-user 7 gives the programs it runs no vDSO.
  if (!kUnderEmulator || getauxval(AT_SYSINFO_EHDR) != 0)
    places.push_back({"vDSO", reinterpret_cast<void*>(getauxval(AT_SYSINFO_EHDR))});
  return places;
}

// Against the loader's own account of each object (dladdr1 exists on every C library).
TEST(FindObject, FindsEveryLoadedObject) {
  for (const Place& p : loadedPlaces()) {
    SCOPED_TRACE(p.what);
    ASSERT_NE(p.address, nullptr);
    Dl_info info{};
    link_map* map = nullptr;
    ASSERT_NE(dladdr1(p.address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP), 0);
    FoundObject o{};
    ASSERT_EQ(FindObject(p.address, &o), 0);
    EXPECT_LE(o.mapStart, p.address);
    EXPECT_GT(o.mapEnd, p.address);
    EXPECT_LE(o.mapStart, info.dli_fbase);
    EXPECT_EQ(o.linkMap, map);
    // The unwinder reads the header of the frame table: version 1.
    ASSERT_NE(o.ehFrame, nullptr);
    EXPECT_EQ(*static_cast<unsigned char*>(o.ehFrame), 1);
    EXPECT_GE(o.ehFrame, o.mapStart);
    EXPECT_LT(o.ehFrame, o.mapEnd);
  }
}

TEST(FindObject, AddressesOutsideEveryObject) {
  int onStack = 0;
  std::vector<char> onHeap(1 << 20);
  void* const outside[] = {nullptr, &onStack, onHeap.data() + (1 << 19),
                           reinterpret_cast<void*>(~uintptr_t{0})};
  for (void* address : outside) {
    FoundObject o{};
    o.flags = 7;
    EXPECT_EQ(FindObject(address, &o), -1) << address;
  }
}

#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 35)
// Where the C library has its own, both give the same answers.
TEST(FindObject, AgreesWithTheCLibrary) {
  static_assert(sizeof(FoundObject) == sizeof(dl_find_object));
  static_assert(offsetof(FoundObject, ehFrame) == offsetof(dl_find_object, dlfo_eh_frame));
  static_assert(offsetof(FoundObject, linkMap) == offsetof(dl_find_object, dlfo_link_map));
  using Real = int (*)(void*, dl_find_object*);
  auto real = reinterpret_cast<Real>(dlsym(RTLD_DEFAULT, "_dl_find_object"));
  ASSERT_NE(real, nullptr);
  int onStack = 0;
  std::vector<Place> places = loadedPlaces();
  places.push_back({"stack", &onStack});
  for (const Place& p : places) {
    SCOPED_TRACE(p.what);
    FoundObject mine{};
    dl_find_object theirs{};
    int r = FindObject(p.address, &mine);
    ASSERT_EQ(r, real(p.address, &theirs));
    if (r != 0) continue;
    EXPECT_EQ(mine.mapStart, theirs.dlfo_map_start);
    EXPECT_EQ(mine.mapEnd, theirs.dlfo_map_end);
    EXPECT_EQ(mine.ehFrame, theirs.dlfo_eh_frame);
    EXPECT_EQ(mine.linkMap, theirs.dlfo_link_map);
  }
}
#endif

// This test links the unwinder statically, as kavri does, so it finds frames through the
// definition above, on any C library. The exception passes through a frame of the C
// library (qsort) and through one of the program.
int compareThrowing(const void*, const void*) { throw std::runtime_error("from a callback"); }

TEST(FindObject, ExceptionsUnwindThroughEveryObject) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&unwinderFindObject), &info), 0);
  Dl_info program{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&functionInProgram), &program), 0);
  EXPECT_EQ(info.dli_fbase, program.dli_fbase) << "the unwinder must use the program's own";

  int values[] = {3, 1, 2};
  std::string caught;
  try {
    qsort(values, 3, sizeof values[0], compareThrowing);
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "from a callback");
}

}  // namespace
}  // namespace kavri::portable
