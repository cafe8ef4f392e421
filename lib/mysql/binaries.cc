// Which client programs the host has.
#include <sys/stat.h>

#include "base/path.h"
#include "mysql/mysql.h"

namespace kavri::mysql {

namespace {

std::string firstExisting(const std::string& dir, std::string_view preferred,
                          std::string_view fallback) {
  std::string path = JoinPath({dir, preferred});
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return path;
  return JoinPath({dir, fallback});
}

}  // namespace

std::string DetectPrimaryBinary(const std::string& dir) {
  return firstExisting(dir, "mariadb", "mysql");
}

std::string DetectDumpBinary(const std::string& dir) {
  return firstExisting(dir, "mariadb-dump", "mysqldump");
}

}  // namespace kavri::mysql
