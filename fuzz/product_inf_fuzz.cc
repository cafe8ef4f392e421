// Product inf files come from the update source and are read leniently: any bytes must give
// entries or stop cleanly, every entry must point below the product's directory, and the
// result must not depend on how the transfer split the body, nor on keeping one system alone.
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "checkupgrade/loader/parser.h"
#include "logger/logger.h"

using namespace kavri;

namespace {

bool same(const std::vector<loader::Entry>& a, const std::vector<loader::Entry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!loader::osEquals(*a[i].os, *b[i].os) || a[i].InfPath() != b[i].InfPath() ||
        a[i].release->UpgradeFrom != b[i].release->UpgradeFrom ||
        !version::Equals(a[i].release->KavriVersion, b[i].release->KavriVersion)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int quiet =
      (logger::processLogger.diagnostics.fd = open("/dev/null", O_WRONLY | O_CLOEXEC));
  static_cast<void>(quiet);
  const std::string base = "https://src.example/kavri";
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto whole = loader::infToEntries(base, loader::sourceFromView(doc, 7));
  for (const auto& e : whole) {
    if (!e.InfPath().starts_with(base + "/")) std::abort();
    if (e.os->Edition != "" && e.os->Edition != "Core") std::abort();
  }

  loader::InfHandler h(base);
  loader::DocumentReader r(xml::Mode::Lenient, h);
  size_t cut = size == 0 ? 0 : data[0] % size;
  if (r.Feed(doc.substr(0, cut))) r.Feed(doc.substr(cut));
  r.Finish();
  if (!same(h.entries, whole)) std::abort();

  // Keeping the first entry's system alone must give that system's share of reading all.
  if (!whole.empty()) {
    loader::InfHandler one(base);
    one.only = *whole.front().os;
    loader::DocumentReader ro(xml::Mode::Lenient, one);
    ro.Feed(doc);
    ro.Finish();
    std::vector<loader::Entry> share;
    for (const auto& e : whole) {
      if (loader::osEquals(*e.os, *one.only)) share.push_back(e);
    }
    if (!same(one.entries, share)) std::abort();
  }
  return 0;
}
