#pragma once
// Argument vectors as the tests build and show them.
#include <sstream>
#include <string>
#include <vector>

namespace kvrtest {

using Argv = std::vector<std::string>;

// a followed by b.
inline Argv Concat(Argv a, const Argv& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each argument in brackets, so that empty and blank-holding arguments show in a failure.
inline std::string Bracketed(const Argv& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + ("[" + a + "]");
  return s;
}

// The arguments joined by single blanks, as completion prints its candidates.
inline std::string Joined(const Argv& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// The blank-separated words of s.
inline Argv Split(const std::string& s) {
  std::istringstream in(s);
  Argv words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace kvrtest
