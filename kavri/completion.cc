// Candidates for every command's arguments. Candidates come in a fixed order (a table's
// own, or sorted) so that completion does not reorder itself between TAB presses. Each
// command's own rule is in its entry of the command table.
#include "kavri/completion.h"

#include <glob.h>

#include <set>

#include "base/stdlog.h"
#include "kavri/commands.h"
#include "kavri/process.h"

namespace kavri {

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
  const Command* cmd = findCommand(command);
  if (cmd == nullptr || cmd->complete == nullptr) return {};
  return cmd->complete(args);
}

std::string getCommandCompletion(const std::vector<std::string>& words) {
  std::string text;
  if (words.size() <= 1) {
    for (size_t i : kByName) {
      if (!text.empty()) text += ' ';
      text += kCommands[i].name;
    }
    return text;
  }
  std::vector<std::string> candidates =
      getSubCommandCompletion(words[0], {words.begin() + 1, words.end()});
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) text += ' ';
    text += candidates[i];
  }
  return text;
}

}  // namespace kavri
