// Candidates for every command's arguments. Candidates come in a fixed order (a table's
// own, or sorted) so that completion does not reorder itself between TAB presses.
#include "kavri/completion.h"

#include <glob.h>

#include <algorithm>
#include <set>

#include "base/path.h"
#include "base/stdlog.h"
#include "kavri/catalogue.h"
#include "kavri/conf_log.h"
#include "kavri/db.h"
#include "kavri/handlers.h"
#include "kavri/installer_completion.h"
#include "kavri/process.h"
#include "kavri/settings.h"

namespace kavri {

namespace {

std::vector<std::string> commandNames(bool withHelp) {
  std::vector<std::string> names;
  for (const auto& [name, summary] : commandSummaries) {
    if (withHelp || name != "help") names.emplace_back(name);
  }
  return names;
}

bool startsWithDash(const std::string& s) { return !s.empty() && s[0] == '-'; }

// Completion goes on whatever a child listing does: its output is all it is for.
void runListing(Status result) { static_cast<void>(result); }

std::vector<std::string> dbCompletion(const std::vector<std::string>& args) {
  dbConfig = getDbConfig();
  if (args.size() == 1) return {"tables", "show", "desc", "dump"};
  if (args.size() == 2 && (args[0] == "show" || args[0] == "desc")) {
    runListing(handlers::db({"tables"}));
  } else if (args[0] == "dump") {
    runListing(executeMysql("", false,
                            {"--skip-column-names", "--batch", "--execute", "show databases;"}));
  }
  return {};
}

std::vector<std::string> installerCompletion(const std::vector<std::string>& args) {
  if (args.size() == 1) {
    std::vector<std::string> words = {"install-all-updates", "install-panel-updates"};
    for (std::string_view sub : getAiCommands()) words.emplace_back(sub);
    std::vector<std::string> opts = getAiOptionCompletion(args);
    words.insert(words.end(), opts.begin(), opts.end());
    return words;
  }
  if (!args[0].empty() && !startsWithDash(args[0])) return getAiCommandCompletion(args);
  return getAiOptionCompletion(args);
}

std::vector<std::string> loginCompletion(const std::vector<std::string>& args) {
  auto typed = [&](const std::string& w) {
    return std::find(args.begin(), args.end(), w) != args.end();
  };
  if (args.size() == 1 && args[0] != "-relative-url" && args[0] != "-support") {
    runListing(handlers::bin({"client", "--list"}));
  }
  std::vector<std::string> words;
  for (const char* flag : {"-relative-url", "-support"}) {
    if (!typed(flag)) words.push_back(flag);
  }
  return words;
}

}  // namespace

std::vector<std::string> getCompletionDir(const std::vector<std::string>& args,
                                          const std::vector<std::string>& patterns) {
  if (args.size() > 1) return {};
  std::set<std::string> names;
  for (const std::string& pattern : patterns) {
    glob_t g{};
    // GLOB_PERIOD: a utility whose name begins with a dot is still a utility.
    int rc = glob(pattern.c_str(), GLOB_PERIOD, nullptr, &g);
    if (rc != 0 && rc != GLOB_NOMATCH) {
      Logf("Failed to glob %q: %v", pattern, rc == GLOB_NOSPACE ? "out of memory" : "read error");
    }
    for (size_t i = 0; rc == 0 && i < g.gl_pathc; ++i) {
      std::string match = g.gl_pathv[i];
      if (!existFile(match)) continue;
      names.insert(match.substr(match.rfind('/') + 1));
    }
    globfree(&g);
  }
  return {names.begin(), names.end()};
}

std::vector<std::string> getSubCommandCompletion(const std::string& command,
                                                 const std::vector<std::string>& args) {
  const size_t position = args.size();
  if (command == "help") {
    if (args[0] == "repair") return {repairAspects.begin(), repairAspects.end()};
    return position == 1 ? commandNames(false) : std::vector<std::string>{};
  }
  if (command == "db") return dbCompletion(args);
  if (command == "bin" || command == "sbin") {
    if (position != 1) return {};
    if (command == "bin") return getCompletionDir(args, {"/usr/local/kvr/bin/*"});
    return getCompletionDir(args, {"/usr/local/kvr/admin/bin/*", "/usr/local/kvr/admin/sbin/*"});
  }
  if (command == "conf") {
    if (position != 1) return {};
    return {"panel.ini", "php.ini", "task-manager.yml"};
  }
  if (command == "log") {
    std::vector<std::string> words;
    for (const LogFile& f : logFiles) words.emplace_back(f.name);
    words.push_back("--all");
    return words;
  }
  if (command == "installer") return installerCompletion(args);
  if (command == "repair") return {repairAspects.begin(), repairAspects.end()};
  if (command == "daily") {
    runListing(handlers::php(
        {JoinPath({config.productRoot, "admin", "plib", "DailyMaintainance", "script.php"}),
         "-l"}));
    return {};
  }
  if (command == "login") return loginCompletion(args);
  return {};
}

std::string getCommandCompletion(const std::vector<std::string>& words) {
  std::vector<std::string> candidates =
      words.size() <= 1 ? commandNames(true)
                        : getSubCommandCompletion(words[0], {words.begin() + 1, words.end()});
  std::string text;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) text += ' ';
    text += candidates[i];
  }
  return text;
}

}  // namespace kavri
