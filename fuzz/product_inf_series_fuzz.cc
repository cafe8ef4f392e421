// A series of product inf files read by the pipeline's workers must give what reading each
// file inline, one after another, gives: the same entries in file order and the same log
// lines in file order, however the bytes are split between files and transfers.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "checkupgrade/loader/parser.h"
#include "checkupgrade/loader/pipeline.h"
#include "logger/logger.h"

using namespace kavri;

namespace {

std::string show(const std::vector<loader::Entry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += version::String(e.release->KavriVersion) + "|" + e.release->UpgradeFrom + "|" +
           e.os->Version + "|" + e.os->Name + "|" + e.os->Arch + "|" + e.os->Edition + "|" +
           e.InfPath() + "\n";
  }
  return out;
}

// What the logger wrote since the last call.
std::string takeLog(int fd) {
  std::string out(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  if (pread(fd, out.data(), out.size(), 0) < 0) std::abort();
  if (ftruncate(fd, 0) != 0) std::abort();
  lseek(fd, 0, SEEK_SET);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int log = [] {
    int fd = memfd_create("log", MFD_CLOEXEC);
    logger::processLogger.diagnostics.fd = fd;
    logger::processLogger.level = 1;
    return fd;
  }();
  if (size < 2) return 0;
  // The first two bytes choose where the files and the transfer pieces are cut.
  const size_t cutFile = data[0], piece = 1 + data[1] % 64;
  std::string_view doc(reinterpret_cast<const char*>(data + 2), size - 2);
  size_t split = doc.empty() ? 0 : cutFile % (doc.size() + 1);
  const std::string_view files[] = {doc.substr(0, split), doc.substr(split), doc};
  const std::string base = "https://src.example/p";

  std::string want;
  std::vector<loader::Entry> wantEntries;
  for (size_t i = 0; i < std::size(files); ++i) {
    std::string sub = base + std::to_string(i);
    logger::Verbose("Loading information from %s/p.inf3\n", sub);
    auto one = loader::infToEntries(sub, loader::sourceFromView(files[i]));
    wantEntries.insert(wantEntries.end(), one.begin(), one.end());
  }
  want = takeLog(log);

  loader::InfPipeline p(std::size(files), true, 4096);
  for (size_t i = 0; i < std::size(files); ++i) {
    std::string sub = base + std::to_string(i);
    p.Begin(sub + "/p.inf3", sub);
    for (size_t at = 0; at < files[i].size(); at += piece) p.Feed(files[i].substr(at, piece));
    p.End();
  }
  if (show(p.Finish()) != show(wantEntries)) std::abort();
  if (takeLog(log) != want) std::abort();
  return 0;
}
