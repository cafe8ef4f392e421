// installer runs the panel's installer, with two shortcuts for its update runs.
#include "kavri/installer.h"

#include <cstdlib>

#include "kavri/commands.h"
#include "kavri/installer_completion.h"
#include "kavri/process.h"
#include "kavri/settings.h"

namespace kavri {

std::string getAiPath() {
  const char* env = std::getenv("KAVRI_INSTALLER");
  if (env != nullptr && *env != '\0') return env;
  return config().installerPath;
}

Status handlers::installer(const Args& args) {
  Args list = args;
  // A shortcut counts only as the sole argument; beside others it is passed on as it is.
  for (const InstallerShortcut& s : installerShortcuts) {
    if (args.size() != 1 || args[0] != s.name) continue;
    list = {"--select-product-id", config().productId, "--select-release-current",
            "--upgrade-installed-components"};
    if (s.panelOnly) list.insert(list.end(), {"--include-components-from-class", "aspect=panel"});
  }
  return procOpen(getAiPath(), list);
}

namespace {

bool startsWithDash(const std::string& s) { return !s.empty() && s[0] == '-'; }

}  // namespace

// The shortcuts and the installer's sub-commands and options; after a sub-command, its own
// options as the installer describes them.
std::vector<std::string> handlers::installerCompletion(const Args& args) {
  if (args.size() == 1) {
    std::vector<std::string> words;
    for (const InstallerShortcut& s : installerShortcuts) words.emplace_back(s.name);
    for (std::string_view sub : getAiCommands()) words.emplace_back(sub);
    std::vector<std::string> opts = getAiOptionCompletion(args);
    words.insert(words.end(), opts.begin(), opts.end());
    return words;
  }
  if (!args[0].empty() && !startsWithDash(args[0])) return getAiCommandCompletion(args);
  return getAiOptionCompletion(args);
}

}  // namespace kavri
