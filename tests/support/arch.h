#pragma once
// The architecture name kavri gives the machine it runs on: what builds in metadata must
// name to match it, and what the version report shows.
#include <elf.h>
#include <sys/utsname.h>

#include <fstream>
#include <string>

#include "support/fakehost.h"

namespace kvrtest {

inline std::string hostArch() {
  // Under an emulator kavri sees the machine it was built for, which its ELF header names.
  if (!FakeHost::emulator().empty()) {
    Elf64_Ehdr h{};
    std::ifstream(FakeHost::builtKavri(), std::ios::binary)
        .read(reinterpret_cast<char*>(&h), sizeof h);
    switch (h.e_machine) {
      case EM_AARCH64:
        return "aarch64";
      case EM_X86_64:
        return "x86_64";
      default:
        return "i386";
    }
  }
  struct utsname u {};
  uname(&u);
  std::string m = u.machine;
  if (m == "aarch64") return m;
  return m.find("64") != std::string::npos ? "x86_64" : "i386";
}

}  // namespace kvrtest
