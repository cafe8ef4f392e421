#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace kavri {

// Lexical normalisation: repeated separators collapse, "." elements drop, ".."
// removes the element before it (and is dropped at the root). An empty path gives ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result. All elements empty gives "".
std::string JoinPath(std::initializer_list<std::string_view> elems);

}  // namespace kavri
