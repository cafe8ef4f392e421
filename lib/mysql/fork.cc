// The client's flavour and version from its "-V" line, and the TLS options that follow.
#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "mysql/mysql.h"
#include "version/version.h"

namespace kavri::mysql {

namespace {

// RE2's \s is [\t\n\f\r ] and its \d is ASCII only, which is exactly what the clients'
// version lines need. Compiled on first use: kavri starts on every TAB press, and most
// commands never look at a client's version.
const RE2& mariaDBRegex() {
  static const RE2 re(R"(Distrib\s+([\d.]+))");
  return re;
}
const RE2& mysqlRegex() {
  static const RE2 re(R"(Ver\s+([\d.]+))");
  return re;
}

constexpr version::Version kNewOptionsAbove{8, 0, 0};

bool containsWord(const std::string& lower, std::string_view word) {
  return lower.find(word) != std::string::npos;
}

}  // namespace

VersionInfo ParseVersion(std::string_view output) {
  VersionInfo info;
  std::string lower(output);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (containsWord(lower, "percona")) {
    info.flavor = FlavorPercona;
  } else if (containsWord(lower, "mariadb")) {
    info.flavor = FlavorMariaDB;
  }

  re2::StringPiece text(output.data(), output.size());
  std::string found;
  if (RE2::PartialMatch(text, mariaDBRegex(), &found) ||
      RE2::PartialMatch(text, mysqlRegex(), &found)) {
    info.version = found;
    return info;
  }
  if (info.flavor != FlavorMariaDB) {
    info.error =
        Error(Format("failed to parse MySQL version from the compilation string: '%s'", output));
  }
  return info;
}

VersionInfo GetVersionInfo(const std::string& program, const Capture& capture) {
  std::string output;
  if (Status st = capture(program, {"-V"}, output)) {
    VersionInfo failed;
    failed.error = std::move(st);
    return failed;
  }
  return ParseVersion(output);
}

std::vector<std::string> GetSslArgs(std::string_view version, int flavor, bool enableTls,
                                    bool verifyTls, std::string_view caPath) {
  std::vector<std::string> args;
  if (!enableTls) return args;
  if (!caPath.empty()) args.push_back("--ssl-ca=" + std::string(caPath));
  bool oldStyle =
      flavor == FlavorMariaDB || !version::IsMore(version::FromString(version), kNewOptionsAbove);
  if (oldStyle) {
    args.push_back("--ssl");
    if (verifyTls) args.push_back("--ssl-verify-server-cert");
  } else {
    args.push_back(verifyTls ? "--ssl-mode=VERIFY_IDENTITY" : "--ssl-mode=PREFERRED");
  }
  return args;
}

}  // namespace kavri::mysql
