// Installer option completion: a built-in table of the installer's options with the version
// that introduced each, narrowed to what the installed installer has, and a sub-command's
// options as the installer itself describes them in JSON.
#include "kavri/installer_completion.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/stdlog.h"
#include "base/trim.h"
#include "kavri/process.h"

namespace kavri {

// Built on first use: only installer completion needs it, and kavri starts on every TAB.
const OptionTable& optionTable() {
  static const OptionTable table = {
      {"--source", {false, "", ""}},
      {"--target", {false, "", ""}},
      {"--proxy-host", {false, "", ""}},
      {"--proxy-port", {false, "", ""}},
      {"--proxy-user", {false, "", ""}},
      {"--proxy-password", {false, "", ""}},
      {"--query-status", {true, "", ""}},
      {"--check-updates", {true, "", ""}},
      {"--show-all-releases", {true, "", ""}},
      {"--show-os-list", {true, "", ""}},
      {"--show-releases", {true, "", ""}},
      {"--show-installation-types", {true, "3.8.0", ""}},
      {"--show-components", {true, "", ""}},
      {"--show-upgradable-components", {true, "3.34.0", ""}},
      {"--show-packages", {true, "", ""}},
      {"--installation-type", {false, "3.8.0", ""}},
      {"--install-component", {false, "", ""}},
      {"--install-everything", {true, "", ""}},
      {"--upgrade-installed-components", {true, "3.2.0", ""}},
      {"--include-components-from-class", {false, "3.15.4", ""}},
      {"--remove-component", {false, "3.13.0", ""}},
      {"--remove-everything", {true, "3.13.0", ""}},
      {"--select-product-id", {false, "", ""}},
      {"--select-release-id", {false, "", ""}},
      {"--select-release-latest", {true, "", ""}},
      {"--select-release-current", {true, "", ""}},
      {"--enable-xml-output", {true, "", ""}},
      {"--override-os-name", {false, "", ""}},
      {"--override-os-vendor", {false, "", ""}},
      {"--override-os-version", {false, "", ""}},
      {"--override-os-arch", {false, "", ""}},
      {"--override-environment", {false, "", ""}},
      {"--web-interface", {true, "3.4.0", ""}},
      {"--ssl-cert", {false, "3.4.0", ""}},
      {"--without-ssl", {true, "3.4.0", ""}},
      {"--console-interface", {true, "3.5.0", ""}},
      {"--disable-browser", {true, "3.5.1", ""}},
      {"--with-ssl", {true, "3.5.1", ""}},
      {"--download-retry-count", {false, "3.15.15", ""}},
      {"--no-clear", {true, "", ""}},
      {"--truncate-log", {true, "", ""}},
      {"--separate-logs", {true, "", ""}},
      {"--no-daemon", {true, "", ""}},
      {"--notify-email", {false, "", ""}},
      {"--skip-components-check", {true, "3.11.0", ""}},
      {"--version", {true, "", ""}},
      {"--print-version-of-this-binary", {true, "3.7.0", ""}},
      {"--skip-cleanup", {true, "3.10.0", ""}},
      {"--help", {true, "", ""}},
      {"--help-options", {true, "3.20.16", ""}},
      {"--debug", {true, "", ""}},
      {"--enable-feedback", {true, "3.14.0", ""}},
      {"--disable-feedback", {true, "3.14.0", ""}},
      {"--tier", {false, "3.11.0", ""}},
      {"--all-versions", {true, "3.11.0", ""}},
  };
  return table;
}

namespace {

constexpr std::array<std::string_view, 10> aiCommands = {
    "list", "list-all", "install", "update", "add", "remove", "upgrade", "stop", "version", "help"};

Status runInstaller(const std::vector<std::string>& args, std::string& output) {
  return procCapture(getAiPath(), args, output);
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// A signed decimal integer with an optional sign and nothing around it.
bool parseInt(std::string_view s, int64_t& v) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return false;
  // from_chars takes the minus sign itself, so the most negative value still parses.
  if (s[0] == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size();
}

bool equalsFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// nlohmann's messages start with an internal tag such as "[json.exception.parse_error.101] ".
std::string jsonMessage(const std::exception& e) {
  std::string_view m = e.what();
  if (m.starts_with("[json.exception.")) {
    size_t close = m.find("] ");
    if (close != std::string_view::npos) m.remove_prefix(close + 2);
  }
  return std::string(m);
}

}  // namespace

std::string getAiVerboseFlag() {
  const char* env = std::getenv("KAVRI_INSTALLER_VERBOSITY");
  return std::string("-v") + (env != nullptr ? env : "");
}

std::span<const std::string_view> getAiCommands() { return aiCommands; }

bool isAiCommand(std::string_view word) {
  return std::find(aiCommands.begin(), aiCommands.end(), word) != aiCommands.end();
}

std::string getAiVersion() {
  std::string out;
  if (Status err = runInstaller({"--print-version-of-this-binary"}, out)) {
    Logf("Unable to get Kavri Installer version: %v. Continue.", *err);
    return "";
  }
  return std::string(Trim(out, kBlanks));
}

int compareVersion(std::string_view lhs, std::string_view rhs) {
  std::vector<std::string_view> l = splitDots(lhs), r = splitDots(rhs);
  for (size_t i = 0; i < l.size() && i < r.size(); ++i) {
    int64_t a = 0, b = 0;
    if (!parseInt(l[i], a)) {
      Logf("Unable to parse version %q. Continue.", lhs);
      return 0;
    }
    if (!parseInt(r[i], b)) {
      Logf("Unable to parse version %q. Continue.", rhs);
      return 0;
    }
    if (a != b) return a < b ? -1 : 1;
  }
  return static_cast<int>(l.size()) - static_cast<int>(r.size());
}

std::vector<std::string> getAiAvailableOptions(const OptionTable& table) {
  const std::string version = getAiVersion();
  if (version.empty()) return {};
  std::vector<std::string> names;
  for (const auto& [name, opt] : table) {
    // Both bounds are strict: an installer of exactly the Min version does not get it.
    if (!opt.Min.empty() && compareVersion(opt.Min, version) >= 0) continue;
    if (!opt.Max.empty() && compareVersion(opt.Max, version) <= 0) continue;
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> getAiCompletion(const std::vector<std::string>& args,
                                         const OptionTable& table) {
  if (args.size() >= 2) {
    auto it = table.find(args[args.size() - 2]);
    // The word being completed is that option's value.
    if (it != table.end() && !it->second.Flag) return {};
  }
  return getAiAvailableOptions(table);
}

std::vector<std::string> getAiOptionCompletion(const std::vector<std::string>& args) {
  return getAiCompletion(args, optionTable());
}

namespace {

// A name the completing shell can take as one word: valid UTF-8 without a blank, a control
// character of either set or DEL, which would split the word, end the answer early or reach
// the terminal as a command.
bool isProtocolWord(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (c <= 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    if (c < 0xc2 || c > 0xf4 || i + len > name.size()) return false;
    uint32_t cp = c & (0x3f >> (len - 1));
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(name[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3f);
    }
    bool shortest = (len == 2) || (len == 3 && cp >= 0x800) || (len == 4 && cp >= 0x10000);
    if (!shortest || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    if (cp >= 0x80 && cp <= 0x9f) return false;  // C1 controls, CSI among them
    i += len;
  }
  return true;
}

// Reads the installer's answer event by event, so that neither the depth of the document nor
// the number of its members costs more than one pass: nothing but the table is built. Past
// either limit the reading stops. An answer that is not the expected object is reported as
// a whole document reader would: a syntax error anywhere first, then the first member that
// is not what it should be.
class AiCompletionReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  static constexpr size_t kMaxDepth = 32;
  static constexpr size_t kMaxOptions = 10000;

  OptionTable table;
  Status limit, syntax, shape;

  bool null() override { return value("null"); }
  bool boolean(bool v) override { return value("boolean", v); }
  bool number_integer(number_integer_t) override { return value("number"); }
  bool number_unsigned(number_unsigned_t) override { return value("number"); }
  bool number_float(number_float_t, const string_t&) override { return value("number"); }
  bool string(string_t&) override { return value("string"); }
  bool binary(binary_t&) override { return value("binary"); }

  bool start_object(std::size_t) override {
    value("object");
    if (depth_ == 1) {
      option_ = Option{};
      exact_ = false;
    }
    return open();
  }
  bool start_array(std::size_t) override {
    value("array");
    return open();
  }
  bool end_object() override {
    if (--depth_ == 1 && !shape && isProtocolWord(name_)) table[name_] = option_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      if (++members_ > kMaxOptions) {
        limit = Error(Format("more than %d options", kMaxOptions));
        return false;
      }
      name_ = std::move(k);
    } else if (depth_ == 2) {
      member_ = std::move(k);
      flagMember_ = equalsFoldAscii(member_, "flag");
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntax = Error(jsonMessage(e));
    return false;
  }

 private:
  bool open() {
    if (++depth_ > kMaxDepth) {
      limit = Error(Format("nested deeper than %d levels", kMaxDepth));
      return false;
    }
    return true;
  }

  // A value starts at the current depth: the document (0), an option (1), a member of an
  // option (2), or anything below, which is not looked at.
  bool value(std::string_view type, bool flag = false) {
    bool object = type == "object";
    if (depth_ == 0 && !object) {
      wrong(Format("expected a JSON object, got %s", type));
    } else if (depth_ == 1 && !object) {
      wrong(Format("option %q: expected an object, got %s", name_, type));
    } else if (depth_ == 2 && flagMember_) {
      flagMember_ = false;
      if (type != "boolean") {
        wrong(Format("option %q: %q must be a boolean, got %s", name_, member_, type));
      } else if (member_ == "flag") {
        option_.Flag = flag;
        exact_ = true;
      } else if (!exact_) {
        option_.Flag = flag;
      }
    }
    return true;
  }

  void wrong(std::string message) {
    if (!shape) shape = Error(std::move(message));
  }

  size_t depth_ = 0;  // containers open
  size_t members_ = 0;
  std::string name_, member_;
  bool flagMember_ = false;
  Option option_;
  bool exact_ = false;
};

}  // namespace

Result<OptionTable> decodeAiCompletion(std::string_view text) {
  AiCompletionReader reader;
  nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  if (reader.limit) return std::unexpected(*reader.limit);
  if (reader.syntax) return std::unexpected(*reader.syntax);
  if (reader.shape) return std::unexpected(*reader.shape);
  return std::move(reader.table);
}

std::vector<std::string> getAiCommandCompletion(const std::vector<std::string>& args) {
  if (args.empty() || !isAiCommand(args[0])) return {};
  std::string out;
  if (Status err = runInstaller({"help", args[0], "-c", getAiVerboseFlag()}, out)) {
    Logf("Unable to get Kavri Installer completion data: %v. Continue.", *err);
    return {};
  }
  Result<OptionTable> table = decodeAiCompletion(out);
  if (!table) {
    Logf("Unable to parse Kavri Installer completion data: %v. Continue.", table.error());
    return {};
  }
  return getAiCompletion(args, *table);
}

}  // namespace kavri
