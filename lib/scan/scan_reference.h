/*
 * Pairs each hand-written matcher with an RE2 pattern and brings both results into one form, a
 * list of group strings or nothing, so that == can compare them. A caller walks the table from
 * matchers(), runs a row's function on a text and gives the row's pattern and the same text to
 * re2Groups. Both sides copy what they found into strings, so results do not depend on the text
 * staying alive.
 */
#pragma once
// The regular expressions the matchers of scan.h stand for, and a way to compare their
// results: for the unit test and the fuzz target only (through kavri_re2_reference); the
// program never links RE2.
#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "scan/scan.h"

namespace kavri::scan::reference {

// What RE2 finds for a pattern: the groups (or the whole match when the pattern has
// none), or nothing.
inline std::optional<std::vector<std::string>> re2Groups(const RE2& re, std::string_view text) {
  int groups = re.NumberOfCapturingGroups();
  // Slot 0 is the whole match and the groups follow, so a pattern with two groups needs three
  // slots.
  std::vector<re2::StringPiece> found(static_cast<size_t>(groups) + 1);
  re2::StringPiece input(text.data(), text.size());
  // Unanchored lets a match start at any byte; patterns that must hold the whole text say so with
  // their own "^" and "$".
  if (!re.Match(input, 0, input.size(), RE2::UNANCHORED, found.data(), groups + 1))
    return std::nullopt;
  std::vector<std::string> out;
  for (size_t g = groups == 0 ? 0 : 1; g < found.size(); ++g)
    out.emplace_back(found[g].data(), found[g].size());
  return out;
}

// In Latin-1 every byte is one character, as in the hand-written matchers. Under UTF-8 a "." would
// not match a lone \xff.
inline RE2::Options latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

using Groups = std::optional<std::vector<std::string>>;

// The order of the fields must be the order of the groups in the pattern, because the lists are
// compared position by position.
template <class T>
Groups toGroups(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string_view>) {
    return std::vector<std::string>{std::string(*v)};
  } else if constexpr (std::is_same_v<T, KeyValue>) {
    return std::vector<std::string>{std::string(v->key), std::string(v->value)};
  } else {
    return std::vector<std::string>{std::string(v->number), std::string(v->target),
                                    std::string(v->stamp)};
  }
}

// The pattern is held by reference and must outlive the row; the function is a plain pointer, so
// its lambda cannot capture anything.
struct Matcher {
  const char* name;
  const RE2& re;
  Groups (*ours)(std::string_view);
};

inline const std::vector<Matcher>& matchers() {
  // The encoding makes no difference to this pattern and the next: they have only ASCII literals
  // and classes, with no "." or negated class.
  static const RE2 distrib(R"(Distrib\s+([\d.]+))");
  static const RE2 ver(R"(Ver\s+([\d.]+))");
  static const RE2 keyValue("^(.+)=(.+)$", latin1());
  static const RE2 family("[^0-9.]* ?([0-9.]+) ?.*", latin1());
  static const RE2 majorMinor(R"(\d+\.\d+)", latin1());
  static const RE2 digits(R"(\d+)", latin1());
  // On "18.0.50" the greedy first group gives up just one byte to the third: "18.0.5", "" and "0".
  static const RE2 versionLine(R"(([\d\.]+)(.*?)([\d\.]+)\s*$)", latin1());
  static const std::vector<Matcher> all = {
      {"Distrib", distrib,
       [](std::string_view t) { return toGroups(NumberAfterWord(t, "Distrib")); }},
      {"Ver", ver, [](std::string_view t) { return toGroups(NumberAfterWord(t, "Ver")); }},
      {"KeyAndValue", keyValue, [](std::string_view t) { return toGroups(KeyAndValue(t)); }},
      {"FirstVersionRun", family, [](std::string_view t) { return toGroups(FirstVersionRun(t)); }},
      {"FirstMajorMinor", majorMinor,
       [](std::string_view t) { return toGroups(FirstMajorMinor(t)); }},
      {"FirstDigits", digits, [](std::string_view t) { return toGroups(FirstDigits(t)); }},
      {"ParseVersionLine", versionLine,
       [](std::string_view t) { return toGroups(ParseVersionLine(t)); }},
  };
  return all;
}

}  // namespace kavri::scan::reference
