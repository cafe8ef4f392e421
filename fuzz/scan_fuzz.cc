// The hand-written matchers of version lines and release files against the regular
// expressions they stand for: any difference is a fault.
#include <re2/re2.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "scan/scan.h"

namespace {

RE2::Options latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

// The groups RE2 finds (the whole match for a pattern without groups), or nothing.
template <size_t N>
bool re2Match(const RE2& re, std::string_view text, re2::StringPiece (&found)[N]) {
  re2::StringPiece input(text.data(), text.size());
  return re.Match(input, 0, input.size(), RE2::UNANCHORED, found, static_cast<int>(N));
}

bool same(std::string_view a, re2::StringPiece b) {
  return a == std::string_view(b.data(), b.size());
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavri::scan;
  static const RE2 distrib(R"(Distrib\s+([\d.]+))");
  static const RE2 keyValue("^(.+)=(.+)$", latin1());
  static const RE2 family("[^0-9.]* ?([0-9.]+) ?.*", latin1());
  static const RE2 majorMinor(R"(\d+\.\d+)", latin1());
  static const RE2 digits(R"(\d+)", latin1());
  static const RE2 versionLine(R"(([\d\.]+)(.*?)([\d\.]+)\s*$)", latin1());
  std::string_view text(reinterpret_cast<const char*>(data), size);

  re2::StringPiece two[2], three[3], four[4], one[1];
  std::optional<std::string_view> word = NumberAfterWord(text, "Distrib");
  check(word.has_value() == re2Match(distrib, text, two) && (!word || same(*word, two[1])));

  std::optional<KeyValue> kv = KeyAndValue(text);
  check(kv.has_value() == re2Match(keyValue, text, three) &&
        (!kv || (same(kv->key, three[1]) && same(kv->value, three[2]))));

  std::optional<std::string_view> run = FirstVersionRun(text);
  check(run.has_value() == re2Match(family, text, two) && (!run || same(*run, two[1])));

  std::optional<std::string_view> mm = FirstMajorMinor(text);
  check(mm.has_value() == re2Match(majorMinor, text, one) && (!mm || same(*mm, one[0])));

  std::optional<std::string_view> d = FirstDigits(text);
  check(d.has_value() == re2Match(digits, text, one) && (!d || same(*d, one[0])));

  std::optional<VersionLine> line = ParseVersionLine(text);
  check(line.has_value() == re2Match(versionLine, text, four) &&
        (!line || (same(line->number, four[1]) && same(line->target, four[2]) &&
                   same(line->stamp, four[3]))));
  return 0;
}
