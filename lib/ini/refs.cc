// "%(key)s" references, resolved once for every value while the file loads.
#include <optional>

#include "base/format.h"
#include "ini/ini.h"

namespace kavri::ini {

// One round replaces every reference from left to right and stops at the first one that
// cannot be resolved; rounds repeat on the result. A round that changes nothing ends the
// rounds early, since every further round would give the same text.
class Resolver {
 public:
  Resolver(const Section& section, const Section* defaults, size_t& budget)
      : section_(section), defaults_(defaults), budget_(budget) {}

  Status resolve(Key& key) {
    std::string text = key.raw_;
    for (int round = 0; round < kMaxReferenceRounds; ++round) {
      std::string out;
      bool replaced = false, stopped = false;
      size_t pos = 0;
      while (true) {
        size_t open = text.find("%(", pos);
        if (open == std::string::npos) break;
        size_t close = text.find(')', open + 2);
        if (close == std::string::npos) break;
        if (close == open + 2 || close + 1 >= text.size() || text[close + 1] != 's') {
          // Not a reference, and neither is any "%(" before this ")": they all end there.
          out.append(text, pos, close - pos);
          pos = close;
          continue;
        }
        std::string_view name(text.data() + open + 2, close - open - 2);
        const std::string* value = lookup(key, name);
        if (value == nullptr) {
          stopped = true;
          break;
        }
        out.append(text, pos, open - pos);
        out.append(*value);
        pos = close + 2;
        replaced = true;
        if (out.size() + (text.size() - pos) > kMaxValueBytes) return tooLong(key);
      }
      if (!replaced) break;
      out.append(text, pos, std::string::npos);
      // Each round costs time in proportion to its result; the budget bounds the whole file.
      if (out.size() > budget_) {
        return Error(Format("references expand past %d bytes in all", kMaxExpansionBytes));
      }
      budget_ -= out.size();
      bool same = out == text;
      text = std::move(out);
      if (stopped || same) break;
    }
    key.value_ = std::move(text);
    return std::nullopt;
  }

 private:
  const Section& section_;
  const Section* defaults_;
  size_t& budget_;

  // The raw value a reference names: the key in the same section, or in "DEFAULT" when the
  // section lacks it or when the reference names the key being read.
  const std::string* lookup(const Key& self, std::string_view name) const {
    if (name != self.Name()) {
      if (const Key* k = section_.GetKey(name)) return &k->raw_;
    }
    if (defaults_ != nullptr) {
      if (const Key* k = defaults_->GetKey(name)) return &k->raw_;
    }
    return nullptr;
  }

  Error tooLong(const Key& key) const {
    return Error(Format("key %q in section %q: references expand past %d bytes", key.Name(),
                        section_.Name(), kMaxValueBytes));
  }
};

Status File::resolveReferences() {
  size_t budget = kMaxExpansionBytes;
  const Section* defaults = GetSection(kDefaultSection);
  for (Section& section : sections_) {
    Resolver resolver(section, defaults, budget);
    for (Key& key : section.keys_) {
      if (Status st = resolver.resolve(key)) return st;
    }
  }
  return std::nullopt;
}

}  // namespace kavri::ini
