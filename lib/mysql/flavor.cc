// The client's flavour and version from its "-V" line, and the TLS options that follow.
#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "mysql/mysql.h"
#include "scan/scan.h"
#include "version/version.h"

namespace kavri::mysql {

namespace {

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

  // "Distrib\s+([\d.]+)", else "Ver\s+([\d.]+)": \s is [\t\n\f\r ] and \d is ASCII only,
  // which is what the clients' version lines need.
  std::optional<std::string_view> found = scan::NumberAfterWord(output, "Distrib");
  if (!found) found = scan::NumberAfterWord(output, "Ver");
  if (found) {
    info.version = std::string(*found);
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
