#pragma once
// The database client programs of MySQL, Percona and MariaDB: which ones a host has,
// which flavour and version they are, and the TLS options each of them understands.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavri::mysql {

// Flavour codes of a client, as read from its "-V" output.
inline constexpr int FlavorMySQL = 0;
inline constexpr int FlavorPercona = 1;
inline constexpr int FlavorMariaDB = 2;

// dir/mariadb when such an entry exists (symbolic links followed), else dir/mysql unchecked.
std::string DetectPrimaryBinary(const std::string& dir);
// dir/mariadb-dump when it exists, else dir/mysqldump unchecked.
std::string DetectDumpBinary(const std::string& dir);

struct VersionInfo {
  std::string version;  // dotted digits, or empty when none was found
  int flavor = FlavorMySQL;
  Status error;
};

// Flavour from the words "percona" and "mariadb" (any case); version from "Distrib X",
// else "Ver X". MariaDB 11 and later print neither: that is no error for MariaDB, whose
// TLS options never depend on the version, and an error for the others.
VersionInfo ParseVersion(std::string_view output);

// Runs a program with its standard output captured; the caller's process runner.
using Capture = std::function<Status(const std::string& program,
                                     const std::vector<std::string>& args, std::string& output)>;

// Runs `program -V` through capture. A client that cannot start or exits non-zero gives
// an empty version, FlavorMySQL and the runner's error.
VersionInfo GetVersionInfo(const std::string& program, const Capture& capture);

// The TLS options for a client: none without enableTls; "--ssl-ca=PATH" first when caPath
// is set; then "--ssl" ["--ssl-verify-server-cert"] for MariaDB and for versions up to
// 8.0.0, or "--ssl-mode=VERIFY_IDENTITY"/"--ssl-mode=PREFERRED" above.
std::vector<std::string> GetSslArgs(std::string_view version, int flavor, bool enableTls,
                                    bool verifyTls, std::string_view caPath);

// The option file a client is started with (--defaults-file) to take its password from it:
// "!include PATH" first when the host has a server option file, so the client reads what it
// would read anyway, then group [client] with the password in double quotes, its "\", '"',
// line feeds and carriage returns escaped; an empty password gives no password line. A
// password holding a NUL byte cannot be written and is an error.
Result<std::string> PasswordOptionFile(std::string_view include, std::string_view password);

}  // namespace kavri::mysql
