#pragma once
#include <string>
#include <string_view>

namespace kavri {

// Double-quoted form of a text for messages ("%q"): backslash escapes for '"' and '\\',
// \a \b \f \n \r \t \v, \xNN for other control bytes and for bytes of invalid UTF-8,
// \u/\U for non-printable code points; printable UTF-8 is kept as it is.
std::string Quote(std::string_view text);

}  // namespace kavri
