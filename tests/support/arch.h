#pragma once
// The architecture name kavri gives this machine's uname: what builds in metadata must name
// to match it, and what the version report shows.
#include <sys/utsname.h>

#include <string>

namespace kvrtest {

inline std::string hostArch() {
  struct utsname u {};
  uname(&u);
  std::string m = u.machine;
  if (m == "aarch64") return m;
  return m.find("64") != std::string::npos ? "x86_64" : "i386";
}

}  // namespace kvrtest
