/*
 * Expands a format string in one left-to-right pass: each value verb takes the next argument, and
 * everything else is copied through.
 */
#include "base/format.h"

#include "base/quote.h"

namespace kavri {

std::string FormatList(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(fmt.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (verb != 'v' && verb != 's' && verb != 'q' && verb != 'd') {
      out += '%';
      out += verb;
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // The argument's own type decides its text, so %d given a string writes that string; only %q
    // alters it.
    const FmtArg& a = *next++;
    out += verb == 'q' ? Quote(a.text()) : a.text();
  }
  return out;
}

}  // namespace kavri
