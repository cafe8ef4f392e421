// The db command and the database client it runs.
#include "kavri/db.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/format.h"
#include "base/io.h"
#include "base/path.h"
#include "base/stdlog.h"
#include "ini/ini.h"
#include "kavri/commands.h"
#include "kavri/completion.h"
#include "kavri/process.h"
#include "kavri/settings.h"
#include "mysql/mysql.h"

namespace kavri {

DbConfig dbConfig;

namespace {

// Where the client finds its option file: a descriptor of its own.
constexpr int kOptionFileFd = 3;

void setIfPresent(const ini::Section* section, const char* key, std::string& field) {
  if (section == nullptr) return;
  if (const ini::Key* k = section->GetKey(key)) field = k->String();
}

void setFlagIfPresent(const ini::Section* section, const char* key, bool& field) {
  if (section == nullptr) return;
  if (const ini::Key* k = section->GetKey(key)) field = k->String() == "true";
}

// The TLS fields from the panel settings file; a file that is missing or does not load
// leaves them as they are, silently.
void loadTlsSettings() {
  std::string path = JoinPath({config().confDir, kPanelIni});
  if (!existFile(path)) return;
  Result<ini::File> file = ini::File::Load(path);
  if (!file) return;
  const ini::Section* section = file->GetSection("database");
  setFlagIfPresent(section, "tls.enable", dbConfig.enableTls);
  setFlagIfPresent(section, "tls.verifyServerCert", dbConfig.verifyTls);
  setIfPresent(section, "tls.sslCA", dbConfig.caPath);
}

}  // namespace

Result<std::string> findMyCnf() {
  for (std::string_view path : kMyCnfCandidates) {
    struct stat st {};
    if (stat(std::string(path).c_str(), &st) == 0) return std::string(path);
  }
  return Fail("no server option file found");
}

std::string getDbPassword() {
  Result<std::string> password = getFileContentTrimmed(std::string(kDbPasswordFile));
  if (!password) {
    Logf("Unable to get password: %v", password.error());
    return "";
  }
  return *password;
}

DbConfig getDbConfig() {
  DbConfig c;
  c.command = mysql::DetectPrimaryBinary(std::string(kDbClientDir));
  c.dumpCommand = mysql::DetectDumpBinary(std::string(kDbClientDir));
  c.user = "admin";
  c.password = getDbPassword();
  c.db = "kvr";
  Result<std::string> myCnf = findMyCnf();
  if (myCnf) c.myCnf = *myCnf;

  const std::string dsnFile(kDsnFile);
  if (!existFile(dsnFile)) return c;
  Result<ini::File> dsn = ini::File::Load(dsnFile);
  if (!dsn) {
    Logf("Cannot load Kavri DSN configuration: %v", dsn.error());
    return c;
  }
  const ini::Section* section = dsn->GetSection("kavri");
  setIfPresent(section, "dbname", c.db);
  setIfPresent(section, "host", c.server);
  setIfPresent(section, "port", c.port);
  setIfPresent(section, "username", c.user);
  setIfPresent(section, "password", c.password);
  return c;
}

Status executeMysql(const std::string& command, bool usePager,
                    const std::vector<std::string>& extraArgs) {
  // The password goes to the client alone, in an option file on a pipe that holds it until
  // the client reads it: not in the environment, which the client's own children inherit
  // (and which MariaDB 11.4 and later do not count as a password, so that they drop their
  // certificate check), not on a command line anyone can read, not in a file on disk.
  Result<std::string> optionFile = mysql::PasswordOptionFile(dbConfig.myCnf, dbConfig.password);
  if (!optionFile) return optionFile.error();
  Result<Fd> optionPipe = filledPipe(*optionFile);
  if (!optionPipe) {
    return Error(Format("cannot hand the database password to the client: %v", optionPipe.error()));
  }

  std::vector<std::string> args = {"--defaults-file=/dev/fd/" + std::to_string(kOptionFileFd),
                                   "-u" + dbConfig.user};
  if (!dbConfig.server.empty()) args.insert(args.end(), {"-h", dbConfig.server});
  if (!dbConfig.port.empty()) args.insert(args.end(), {"-P", dbConfig.port});
  std::string program = command;
  if (program.empty()) {
    program = dbConfig.command;
    args.push_back(dbConfig.db);
  }

  loadTlsSettings();
  if (dbConfig.enableTls) {
    // The interactive client is asked even for a dump: the dump client has the same origin.
    // Printing its version needs no password, and it gets none.
    auto capture = [](const std::string& p, const std::vector<std::string>& a, std::string& out) {
      return procCapture(p, a, out, {.withoutSecrets = true});
    };
    mysql::VersionInfo info = mysql::GetVersionInfo(dbConfig.command, capture);
    if (info.error) return info.error;
    std::vector<std::string> tls = mysql::GetSslArgs(info.version, info.flavor, dbConfig.enableTls,
                                                     dbConfig.verifyTls, dbConfig.caPath);
    args.insert(args.end(), tls.begin(), tls.end());
  }
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());

  // A caller's MYSQL_PWD would be a second password beside the option file's.
  ChildExtras client{.fd = std::move(*optionPipe), .as = kOptionFileFd, .withoutSecrets = true};
  return usePager ? procOpenPager(program, args, std::move(client))
                  : procOpen(program, args, std::move(client));
}

namespace {

// The word of a sub-command, as the table has it.
constexpr std::string_view wordOf(DbAction action) {
  for (const DbCommand& c : dbCommands) {
    if (c.action == action) return c.name;
  }
  return {};
}

// The client's arguments for a sub-command; false when the words are no complete
// sub-command ("show" without a table), which then runs as SQL like any other words.
bool subCommandArgs(const Args& args, std::string& program, std::vector<std::string>& extra) {
  const DbCommand* sub = args.empty() ? nullptr : findDbCommand(args[0]);
  if (sub == nullptr) return false;
  switch (sub->action) {
    case DbAction::kTables:
      extra = {"--skip-column-names", "--batch", "--execute", "show tables;"};
      return true;
    case DbAction::kShow:
      if (args.size() < 2) return false;
      extra = {"--table", "--execute", "select * from " + args[1] + ";"};
      return true;
    case DbAction::kDescribe:
      if (args.size() < 2) return false;
      extra = {"--table", "--execute", "desc " + args[1] + ";"};
      return true;
    case DbAction::kDump:
      program = dbConfig.dumpCommand;
      extra = {"--databases"};
      if (args.size() == 1) {
        extra.push_back(dbConfig.db);
      } else {
        extra.insert(extra.end(), args.begin() + 1, args.end());
      }
      return true;
  }
  return false;
}

}  // namespace

Status handlers::db(const Args& args) {
  dbConfig = getDbConfig();

  std::string program;  // empty: the interactive client on the panel's database
  std::vector<std::string> extra;
  if (args.empty()) {
    // The console itself: no pager.
  } else if (subCommandArgs(args, program, extra)) {
  } else if (args[0].starts_with('-')) {
    extra = args;
  } else {
    extra = {"--table", "--execute"};
    extra.insert(extra.end(), args.begin(), args.end());
  }

  bool pager = !args.empty() && isTerminalOutput();
  return executeMysql(program, pager, extra);
}

// The sub-commands, then the tables or the databases, listed by the client itself.
std::vector<std::string> handlers::dbCompletion(const Args& args) {
  dbConfig = getDbConfig();
  if (args.size() == 1) {
    std::vector<std::string> words(dbCommands.size());
    for (const DbCommand& c : dbCommands) words[c.offered] = c.name;
    return words;
  }
  const DbCommand* sub = findDbCommand(args[0]);
  if (sub == nullptr) return {};
  bool table = sub->action == DbAction::kShow || sub->action == DbAction::kDescribe;
  if (args.size() == 2 && table) {
    runListing(db({std::string(wordOf(DbAction::kTables))}));
  } else if (sub->action == DbAction::kDump) {
    runListing(executeMysql("", false,
                            {"--skip-column-names", "--batch", "--execute", "show databases;"}));
  }
  return {};
}

}  // namespace kavri
