#pragma once
// Long texts are written in the code as indented blocks; these make them flush left.
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/format.h"

namespace kavri::heredoc {

// Removes the indentation all non-blank lines share (every Unicode White_Space character
// counts as one, at most 1024 are removed), blanks lines of white space only and drops a
// leading empty line.
std::string D(std::string_view raw);

// D of the format, then the values substituted printf-style.
std::string DF(std::string_view format, std::initializer_list<FmtArg> values);

}  // namespace kavri::heredoc
