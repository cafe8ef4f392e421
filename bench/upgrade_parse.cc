// The product inf reader alone on one file, streamed from disk as the network would deliver
// it: bench/upgrade.sh times it against xmllint --stream on the same file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/error.h"
#include "checkupgrade/loader/parser.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PRODUCT_INF\n", argv[0]);
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  kavri::xml::Source source = [fd](char* buf, size_t cap) -> kavri::Result<size_t> {
    for (;;) {
      ssize_t n = read(fd, buf, cap);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return kavri::Fail("read: " + kavri::ErrnoText(errno));
    }
  };
  auto entries = kavri::loader::infToEntries("https://src.example/p", source);
  std::printf("%zu entries\n", entries.size());
  close(fd);
  return 0;
}
