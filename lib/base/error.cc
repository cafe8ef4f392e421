#include "base/error.h"

#include <cctype>
#include <cstring>
#include <string>

namespace kavri {

namespace {
std::string lowerFirst(const char* text) {
  std::string s = text ? text : "";
  // Keep acronyms such as "I/O error" intact: only lower a capital followed by a lower-case letter.
  if (s.size() >= 2 && std::isupper(static_cast<unsigned char>(s[0])) &&
      std::islower(static_cast<unsigned char>(s[1]))) {
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  }
  return s;
}
}  // namespace

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return lowerFirst(text);
}

Error FileError(std::string_view op, std::string_view path, int err) {
  std::string msg;
  msg.append(op).append(" ").append(path).append(": ").append(ErrnoText(err));
  return Error(std::move(msg));
}

std::string SignalText(int sig) {
  const char* text = sigdescr_np(sig);
  if (text == nullptr) return "signal " + std::to_string(sig);
  return lowerFirst(text);
}

}  // namespace kavri
