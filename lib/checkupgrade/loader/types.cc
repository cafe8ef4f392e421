/*
 * Compares operating system records field by field and joins or cuts the slash-separated paths
 * that lead to a build inf file.
 */
#include "checkupgrade/loader/types.h"

namespace kavri::loader {

bool osEquals(const Os& a, const Os& b) {
  return a.Version == b.Version && a.Name == b.Name && a.Arch == b.Arch && a.Edition == b.Edition;
}

std::string Entry::InfPath() const { return release->Base + "/" + Config; }

std::string dirPart(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  return std::string(path.substr(0, slash));
}

}  // namespace kavri::loader
