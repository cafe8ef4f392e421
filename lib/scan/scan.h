#pragma once
// The few fixed patterns kavri looks for in version lines and release files, matched by
// hand. Each function finds exactly what the regular expression in its comment finds, with
// leftmost-first semantics, byte by byte: "\d" is an ASCII digit, "\s" is one of
// "\t\n\f\r ", "." is any byte but "\n", "^" and "$" are the ends of the text.
// A regular-expression engine would add a megabyte to a program that starts on every TAB
// press; these patterns need a few dozen lines.
#include <optional>
#include <string_view>

namespace kavri::scan {

struct KeyValue {
  std::string_view key, value;
};

struct VersionLine {
  std::string_view number, target, stamp;
};

// WORD\s+([\d.]+) with WORD given literally: the group.
std::optional<std::string_view> NumberAfterWord(std::string_view text, std::string_view word);

// ^(.+)=(.+)$ : the two groups.
std::optional<KeyValue> KeyAndValue(std::string_view line);

// [^0-9.]* ?([0-9.]+) ?.* : the group, which is the first run of digits and dots.
std::optional<std::string_view> FirstVersionRun(std::string_view text);

// \d+\.\d+ : the whole match.
std::optional<std::string_view> FirstMajorMinor(std::string_view text);

// \d+ : the whole match.
std::optional<std::string_view> FirstDigits(std::string_view text);

// ([\d\.]+)(.*?)([\d\.]+)\s*$ : the three groups.
std::optional<VersionLine> ParseVersionLine(std::string_view text);

}  // namespace kavri::scan
