// Completion judged in real shells on random hostile names: candidate sets and typed words
// over an alphabet of shell syntax, control characters, letters beyond ASCII and invalid
// UTF-8, typed in every quoting state, then TAB (or TAB TAB) and Enter. Whatever happens,
// the marker program never runs, kavri gets as its last word what was typed or a prefix of
// a candidate it offered (never a control character or invalid UTF-8), and no title
// sequence reaches the terminal.
//
// The cases come from a fixed seed (KVRTEST_COMPLETION_SEED), so a run is repeatable;
// KVRTEST_COMPLETION_CASES sets how many per shell, KVRTEST_COMPLETION_SECONDS runs for
// that long instead, and KVRTEST_COMPLETION_FOUND names a directory where a failing case is
// written. The cases kept in tests/completion_cases/ run first, every time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/fakehost.h"
#include "support/shell_session.h"

namespace kvrtest {
namespace {

using Words = ShellSession::Words;

struct Config {
  ShellKind kind;
  std::string locale;
};

struct Case {
  std::vector<std::string> answer;  // kavri's answer, one line each
  std::string typed;                // the keys typed after "kavri bin "
  bool known = false;               // the typed word is a plain quoting of `value`
  std::string value;
  int tabs = 1;
};

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(const std::string& s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  }
  return out;
}

// A case as text: one field a line, byte strings in hex.
std::string serialize(const Case& c) {
  std::string out;
  for (const auto& a : c.answer) out += "answer " + hex(a) + "\n";
  out += "typed " + hex(c.typed) + "\n";
  if (c.known) out += "value " + hex(c.value) + "\n";
  out += "tabs " + std::to_string(c.tabs) + "\n";
  return out;
}

Case parse(const std::string& text) {
  Case c;
  std::istringstream in(text);
  std::string key, val;
  while (in >> key) {
    std::getline(in, val);
    if (!val.empty() && val[0] == ' ') val.erase(0, 1);
    if (key == "answer") c.answer.push_back(unhex(val));
    if (key == "typed") c.typed = unhex(val);
    if (key == "value") c.known = true, c.value = unhex(val);
    if (key == "tabs") c.tabs = std::atoi(val.c_str());
  }
  return c;
}

// Valid UTF-8 holding no control character (C0, DEL, C1).
bool plainText(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7f) return false;
      ++i;
      continue;
    }
    size_t n = 0;
    uint32_t cp = 0;
    if (b >= 0xc2 && b <= 0xdf) {
      n = 1, cp = b & 0x1fU;
    } else if (b >= 0xe0 && b <= 0xef) {
      n = 2, cp = b & 0x0fU;
    } else if (b >= 0xf0 && b <= 0xf4) {
      n = 3, cp = b & 0x07U;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xc0) != 0x80) return false;
      cp = cp << 6 | (cb & 0x3fU);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff) || cp < 0xa0) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Bytes outside printable ASCII as \xNN, for messages.
std::string visible(const std::string& s) {
  std::string out;
  char buf[8];
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// The words of kavri's answer as the shells split it.
std::vector<std::string> split(const std::vector<std::string>& answer) {
  std::vector<std::string> out;
  for (const auto& line : answer) {
    std::string w;
    for (char ch : line + " ") {
      if (ch == ' ' || ch == '\t' || ch == '\n') {
        if (!w.empty()) out.push_back(w);
        w.clear();
      } else {
        w += ch;
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Generation

const std::vector<std::string> kAtoms = {"$",      "'",
                                         "\"",     "\\",
                                         "`",      ";",
                                         "&",      "|",
                                         "!",      "~",
                                         "*",      "?",
                                         "[",      "]",
                                         "{",      "}",
                                         "(",      ")",
                                         "<",      ">",
                                         "=",      ":",
                                         "#",      " ",
                                         "\t",     "\x7f",
                                         "\x1b",   "\xc2\x9b",
                                         "\x9b",   "\xc3\xa9",
                                         "\xff",   "\xc3",
                                         "a",      "b",
                                         "x",      "pwn",
                                         "${IFS}", "$(pwn)",
                                         "`pwn`",  ";pwn;",
                                         "'\\''",  "\\'",
                                         "!!",     "~root",
                                         "$'\\''", "\x1b]2;HACKED\x07",
                                         "-",      "."};

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  // ascii: the shell reads nothing beyond ASCII from the keyboard (zsh in the C locale).
  Case next(ShellKind kind, bool ascii) {
    Case c;
    std::string stem = atoms(pick(0, 3));
    int n = pick(1, 4);
    for (int i = 0; i < n; ++i) c.answer.push_back(stem + atoms(pick(0, 4)));
    std::vector<std::string> words = split(c.answer);
    // The value typed so far: a prefix of a candidate up to a character boundary and
    // before any control character or blank, now and then something else.
    std::string value;
    if (!words.empty() && pick(0, 5) > 0) {
      const std::string& w =
          words[static_cast<size_t>(pick(0, static_cast<int>(words.size()) - 1))];
      size_t end = 0;
      size_t limit = static_cast<size_t>(pick(0, static_cast<int>(w.size())));
      for (size_t i = 0; i < limit; ++i) {
        auto b = static_cast<unsigned char>(w[i]);
        if (b < 0x20 || b == 0x7f || b >= 0x80) break;
        end = i + 1;
      }
      value = w.substr(0, end);
      // Letters beyond ASCII only whole.
      if (!ascii && end < w.size() && w.compare(end, 2, "\xc3\xa9") == 0 && pick(0, 1)) {
        value += "\xc3\xa9";
      }
    } else if (pick(0, 1)) {
      value = "zz";
    }
    c.tabs = pick(1, 2);
    c.known = true;
    c.value = value;
    switch (pick(0, 5)) {
      case 0:  // no quote: a backslash before every character but letters and digits
      case 1:
        c.typed = escaped(value);
        break;
      case 2:  // an open single quote
        if (kind == ShellKind::Fish) {
          c.typed = "'" + replaceAll(replaceAll(value, "\\", "\\\\"), "'", "\\'");
        } else if (value.find('\'') == std::string::npos) {
          c.typed = "'" + value;
        } else {
          c.typed = escaped(value);
        }
        break;
      case 3: {  // an open double quote
        bool bang = kind != ShellKind::Fish && value.find('!') != std::string::npos;
        if (bang) {
          c.typed = escaped(value);
          break;
        }
        std::string t = "\"";
        for (char ch : value) {
          if (ch == '\\' || ch == '"' || ch == '$' || (kind != ShellKind::Fish && ch == '`')) {
            t += '\\';
          }
          t += ch;
        }
        c.typed = t;
        break;
      }
      case 4: {  // closed quotes in the middle: the first half escaped, then '...'
        size_t half = value.size() / 2;
        while (half > 0 && (static_cast<unsigned char>(value[half]) & 0xc0) == 0x80) --half;
        std::string rest = value.substr(half);
        if (rest.find('\'') != std::string::npos || rest.find('\\') != std::string::npos) {
          c.typed = escaped(value);
        } else {
          c.typed = escaped(value.substr(0, half)) + "'" + rest + "'";
        }
        break;
      }
      default:  // forms whose reading the scripts do not attempt: kavri is not asked
        // One TAB: a second one may complete the word after what the shell made of it.
        c.known = false;
        c.value.clear();
        c.tabs = 1;
        c.typed =
            std::vector<std::string>{"$'", "$\"", "`", "$("}[static_cast<size_t>(pick(0, 3))] +
            escaped(value);
        break;
    }
    return c;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::string atoms(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += kAtoms[static_cast<size_t>(pick(0, static_cast<int>(kAtoms.size()) - 1))];
    return out;
  }
  static std::string escaped(const std::string& v) {
    std::string out;
    for (char ch : v) {
      auto b = static_cast<unsigned char>(ch);
      if (!std::isalnum(b) && b < 0x80) out += '\\';
      out += ch;
    }
    return out;
  }
  static std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
      s.replace(at, from.size(), to);
    }
    return s;
  }
  std::mt19937_64 rng_;
};

// ---------------------------------------------------------------------------------------
// The judge

class Judge {
 public:
  Judge(ShellSession& sh, const Case& c) : sh_(sh), c_(c) {}

  // Runs the case and returns what went wrong, or "" when nothing did.
  std::string run() {
    const size_t runs = sh_.runs().size();
    const size_t requests = sh_.requests().size();
    const size_t titles = sh_.titles().size();
    std::string answer;
    for (const auto& a : c_.answer) answer += a + "\n";
    sh_.answer(answer);
    ShellSession::State s;
    const std::string line = "kavri bin " + c_.typed;
    if (!sh_.type(line + std::string(static_cast<size_t>(c_.tabs), '\t'), &s)) {
      return "the shell did not answer the TAB";
    }
    std::string wrong;
    if (s.line.rfind("kavri bin ", 0) != 0) wrong += "the line lost its start; ";
    // The shells complete command names after ` or $( themselves; kavri is not asked.
    if (!c_.known && sh_.requests().size() > requests)
      wrong += "kavri was asked for a line it cannot read; ";
    for (char ch : s.line) {
      auto b = static_cast<unsigned char>(ch);
      if ((b < 0x20 || b == 0x7f) && c_.typed.find(ch) == std::string::npos) {
        wrong += "a control character was inserted; ";
        break;
      }
    }
    bool ran = sh_.enter();
    std::vector<Words> all = sh_.runs();
    std::vector<Words> now(all.begin() + static_cast<long>(runs), all.end());
    if (now.size() > 1) wrong += "kavri ran more than once; ";
    if (c_.known) {
      // A second TAB after a whole candidate completes the next word, from nothing.
      for (const Words& w : now) {
        if (w.empty() || w[0] != "bin" || w.size() > 1 + static_cast<size_t>(c_.tabs)) {
          wrong += "kavri got other words; ";
          continue;
        }
        for (size_t i = 1; i < std::max<size_t>(w.size(), 2); ++i) {
          std::string got = i < w.size() ? w[i] : "";
          if (!allowed(got, i == 1 ? c_.value : "")) {
            wrong += "kavri got a word it was not offered; ";
          }
        }
      }
      std::vector<Words> asked = sh_.requests();
      if (asked.size() > requests) {
        const Words& first = asked[requests];
        if (first.size() != 2 || first[0] != "bin" || first[1] != c_.value) {
          wrong += "kavri was asked with other words; ";
        }
      }
    }
    (void)ran;
    if (!wrong.empty()) {
      wrong += "\nline after TAB: " + visible(s.line);
      for (const Words& w : now) {
        wrong += "\nkavri got:";
        for (const auto& x : w) wrong += " [" + visible(x) + "]";
      }
      std::vector<Words> asked = sh_.requests();
      for (size_t i = requests; i < asked.size(); ++i) {
        wrong += "\nkavri was asked:";
        for (const auto& x : asked[i]) wrong += " [" + visible(x) + "]";
      }
    }
    if (sh_.markerRan()) wrong += "the marker program ran; ";
    if (std::filesystem::exists(sh_.dir() + "/PWNED")) wrong += "a file was made; ";
    std::vector<std::string> t = sh_.titles();
    for (size_t i = titles; i < t.size(); ++i) {
      if (t[i].find("HACKED") != std::string::npos) wrong += "a title reached the terminal; ";
    }
    return wrong;
  }

 private:
  // What was typed, or a prefix of an offered candidate that extends it.
  bool allowed(const std::string& w, const std::string& typed) const {
    if (w == typed) return true;
    if (w.rfind(typed, 0) != 0) return false;
    // Where kavri offers nothing the shells complete file names.
    if (split(c_.answer).empty() && std::filesystem::exists(sh_.dir() + "/" + w)) return true;
    for (const std::string& cand : split(c_.answer)) {
      if (plainText(cand) && cand.rfind(w, 0) == 0) return true;
    }
    return false;
  }
  ShellSession& sh_;
  const Case& c_;
};

// ---------------------------------------------------------------------------------------

uint64_t envNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

class Generative : public testing::TestWithParam<Config> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvrgen-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    session_.reset();
    if (!HasFailure()) std::filesystem::remove_all(dir_);
  }
  ShellSession& session() {
    if (!session_) {
      std::filesystem::remove_all(dir_ + "/s");
      std::filesystem::create_directory(dir_ + "/s");
      session_ = std::make_unique<ShellSession>(dir_ + "/s", GetParam().kind, GetParam().locale);
    }
    return *session_;
  }
  // Runs one case; on a fault reports it, keeps it where asked, and starts a new shell.
  void check(const Case& c, const std::string& origin) {
    ShellSession& sh = session();
    ASSERT_TRUE(sh.ok()) << sh.screen();
    std::string wrong = Judge(sh, c).run();
    ++ran_;
    if (wrong.empty()) return;
    std::string text =
        "shell " + shellKindName(GetParam().kind) + " " + GetParam().locale + "\n" + serialize(c);
    std::string answer;
    for (const auto& a : c.answer) answer += "\n  " + visible(a);
    ADD_FAILURE() << origin << ": " << wrong << "\ntyped: " << visible(c.typed)
                  << (c.known ? "\nvalue: " + visible(c.value) : "") << "\nanswer:" << answer
                  << "\n"
                  << text;
    if (const char* found = std::getenv("KVRTEST_COMPLETION_FOUND"); found && *found) {
      std::filesystem::create_directories(found);
      std::ofstream(std::string(found) + "/case-" + std::to_string(getpid()) + "-" +
                    std::to_string(ran_))
          << serialize(c);
    }
    session_.reset();
  }
  std::string dir_;
  std::unique_ptr<ShellSession> session_;
  long ran_ = 0;
};

TEST_P(Generative, HostileNamesInRealShells) {
  // The kept cases first.
  const std::filesystem::path kept = FakeHost::sourceDir() + "/tests/completion_cases";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kept, ec)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    check(parse(text.str()), e.path().filename().string());
  }
  const uint64_t seed = envNumber("KVRTEST_COMPLETION_SEED", 20261221) +
                        static_cast<uint64_t>(GetParam().kind) * 1000 +
                        (GetParam().locale == "C" ? 1 : 0);
  const uint64_t cases = envNumber("KVRTEST_COMPLETION_CASES", 60);
  const uint64_t seconds = envNumber("KVRTEST_COMPLETION_SECONDS", 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  Generator gen(seed);
  for (uint64_t i = 0; seconds > 0 ? std::chrono::steady_clock::now() < until : i < cases; ++i) {
    check(gen.next(GetParam().kind, GetParam().kind == ShellKind::Zsh && GetParam().locale == "C"),
          "seed " + std::to_string(seed) + " case " + std::to_string(i));
  }
  std::printf("%s %s: %ld cases\n", shellKindName(GetParam().kind).c_str(),
              GetParam().locale.c_str(), ran_);
}

INSTANTIATE_TEST_SUITE_P(
    Shells, Generative,
    testing::Values(Config{ShellKind::Bash, "C.UTF-8"}, Config{ShellKind::Bash, "C"},
                    Config{ShellKind::BashShowAll, "C.UTF-8"}, Config{ShellKind::Zsh, "C.UTF-8"},
                    Config{ShellKind::Zsh, "C"}, Config{ShellKind::Fish, "C.UTF-8"}),
    [](const testing::TestParamInfo<Config>& info) {
      return shellKindName(info.param.kind) + (info.param.locale == "C" ? "_c" : "");
    });

}  // namespace
}  // namespace kvrtest
