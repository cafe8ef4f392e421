#pragma once
// The panel's database: connection settings from the panel's files, and the client run
// against it. Used by the db command and by the completion of its arguments.
#include <string>
#include <vector>

#include "base/error.h"

namespace kavri {

// Connection settings, gathered once per command by getDbConfig.
struct DbConfig {
  std::string command;      // the interactive client
  std::string dumpCommand;  // the dump client
  std::string user;
  std::string password;
  std::string server;  // empty: the client's default
  std::string port;    // text, passed on unparsed; empty: the client's default
  std::string db;      // the panel's database
  std::string myCnf;   // the server option file found, which the client reads; empty: none
  bool enableTls = false;
  bool verifyTls = false;
  std::string caPath;
};

// Replaced as a whole by each caller of getDbConfig; executeMysql fills in the TLS fields.
extern DbConfig dbConfig;

// Defaults, the client programs, the password file, then the DSN file's overrides.
// Never fails: a problem leaves fields at their defaults and writes at most a warning.
DbConfig getDbConfig();

// The first existing server option file.
Result<std::string> findMyCnf();

// The password file's content, blanks, tabs and line feeds trimmed; empty (with a warning)
// when it cannot be read.
std::string getDbPassword();

// Runs a client against dbConfig's server: `command`, or when empty the interactive client
// on the panel's database. TLS options follow the panel settings and the client's flavour;
// extraArgs go last. The first argument is "--defaults-file=/dev/fd/3": the client alone
// holds that pipe, filled with mysql::PasswordOptionFile (which includes myCnf). MYSQL_PWD
// is never set, and a caller's is kept from the client and the "-V" probe.
Status executeMysql(const std::string& command, bool usePager,
                    const std::vector<std::string>& extraArgs);

}  // namespace kavri
