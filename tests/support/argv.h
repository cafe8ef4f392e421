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

// The form exec and posix_spawn take: pointers to the arguments' texts, then a null pointer.
// The result points into `args`, which must outlive it; exec never writes through them.
inline std::vector<char*> ExecArgv(const Argv& args) {
  std::vector<char*> out;
  out.reserve(args.size() + 1);
  for (const std::string& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace kvrtest
