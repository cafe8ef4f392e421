#pragma once
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavri {

// One value for Format. Texts, integers and errors (as their message) are accepted.
class FmtArg {
 public:
  FmtArg(std::string_view s) : text_(s) {}
  FmtArg(const std::string& s) : text_(s) {}
  FmtArg(const char* s) : text_(s) {}
  FmtArg(const Error& e) : text_(e.message()) {}
  template <std::integral I>
  FmtArg(I v) : text_(std::to_string(v)), isInt_(true) {}

  const std::string& text() const { return text_; }
  bool isInt() const { return isInt_; }

 private:
  std::string text_;
  bool isInt_ = false;
};

// printf-style formatting with the verbs the program's messages use:
// %v and %s write the value's text, %q its quoted form, %d a decimal integer, %% a percent sign.
// A verb without a value is written as "%!v(MISSING)"; surplus values are ignored.
std::string FormatList(std::string_view fmt, std::initializer_list<FmtArg> args);

template <class... A>
std::string Format(std::string_view fmt, const A&... args) {
  return FormatList(fmt, {FmtArg(args)...});
}

}  // namespace kavri
