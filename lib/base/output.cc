#include "base/output.h"

#include <unistd.h>

#include <cstdio>

#include "base/io.h"

namespace kavri {

void WriteOut(std::string_view text) {
  std::fflush(stdout);
  WriteAll(STDOUT_FILENO, text);
}

}  // namespace kavri
