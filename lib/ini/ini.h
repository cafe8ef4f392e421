#pragma once
// The INI reader for the panel's settings files.
//
// Lines: a leading UTF-8 byte-order mark is skipped, leading white space is removed,
// empty lines and lines beginning with "#" or ";" are skipped. "[name]" opens a section
// (the name runs to the last "]"); keys before any header belong to "DEFAULT". A key line
// is NAME=VALUE or NAME:VALUE; NAME may be enclosed in double quotes or back-quotes.
// Values are trimmed; """...""" and `...` values are literal and may span lines; other
// values continue after a trailing backslash, lose an inline "#"/";" comment and then one
// pair of enclosing quotes. "%(key)s" references are resolved from the same section or
// "DEFAULT", repeated up to 99 times.
//
// References are resolved while loading, so that a file whose references grow without
// bound fails to load instead of exhausting memory later.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace kavri::ini {

// A file larger than this is refused: the panel's files are a few kilobytes, and a device
// or an endless file must not make the reader hang.
inline constexpr size_t kMaxFileBytes = 4 << 20;
// Bounds on what references may expand to: one value, and all values of a file together.
inline constexpr size_t kMaxValueBytes = 1 << 20;
inline constexpr size_t kMaxExpansionBytes = 16 << 20;
inline constexpr int kMaxReferenceRounds = 99;

inline constexpr std::string_view kDefaultSection = "DEFAULT";

class Key {
 public:
  const std::string& Name() const { return name_; }
  // The value with its references resolved.
  const std::string& String() const { return value_; }

 private:
  friend class File;
  friend class Parser;
  friend class Resolver;
  friend class Section;
  std::string name_;
  std::string raw_;
  std::string value_;
};

class Section {
 public:
  const std::string& Name() const { return name_; }
  // nullptr when the section has no key of that name (names compare exactly).
  const Key* GetKey(std::string_view name) const;
  const std::vector<Key>& Keys() const { return keys_; }

 private:
  friend class File;
  friend class Parser;
  std::string name_;
  std::vector<Key> keys_;
  std::unordered_map<std::string, size_t> index_;
  Key& keyFor(const std::string& name);
};

class File {
 public:
  // Reads and parses the file at path. Errors: "open PATH: ...", "read PATH: ...",
  // or "parse PATH: line N: ..." (never quoting a line's text, which may hold a password).
  static Result<File> Load(const std::string& path);
  // Parses content; errors read "line N: ...".
  static Result<File> Parse(std::string_view content);

  // nullptr when there is no such section. "DEFAULT" exists only when the file has
  // keys outside any section or a "[DEFAULT]" header.
  const Section* GetSection(std::string_view name) const;
  const std::vector<Section>& Sections() const { return sections_; }

 private:
  friend class Parser;
  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> index_;
  Section& sectionFor(const std::string& name);
  Status resolveReferences();
};

}  // namespace kavri::ini
