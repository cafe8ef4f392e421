// Thin fronts for the panel's installer, repair tool, daily maintenance script,
// login-link generator and extension interfaces.
#include "kavri/panel_tools.h"

#include <algorithm>
#include <cstdlib>

#include "base/path.h"
#include "kavri/commands.h"
#include "kavri/completion.h"
#include "kavri/help.h"
#include "kavri/installer_completion.h"
#include "kavri/process.h"
#include "kavri/settings.h"

namespace kavri {

std::string getAiPath() {
  const char* env = std::getenv("KAVRI_INSTALLER");
  if (env != nullptr && *env != '\0') return env;
  return config.installerPath;
}

Status handlers::installer(const Args& args) {
  Args list = args;
  // A shortcut counts only as the sole argument; beside others it is passed on as it is.
  if (args.size() == 1 &&
      (args[0] == "install-all-updates" || args[0] == "install-panel-updates")) {
    list = {"--select-product-id", config.productId, "--select-release-current",
            "--upgrade-installed-components"};
    if (args[0] == "install-panel-updates") {
      list.insert(list.end(), {"--include-components-from-class", "aspect=panel"});
    }
  }
  return procOpen(getAiPath(), list);
}

Status handlers::repair(const Args& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printCommandHelp("repair");
    return std::nullopt;
  }
  const bool isAspect =
      std::find(repairAspects.begin(), repairAspects.end(), args[0]) != repairAspects.end();
  Args list = {"repair", isAspect ? "--" + args[0] : args[0]};
  list.insert(list.end(), args.begin() + 1, args.end());
  // The repair tool spells its per-aspect help with one dash.
  if (list.size() > 2 && list[2] == "--help") list[2] = "-help";
  return handlers::bin(list);
}

Status handlers::daily(const Args& args) {
  Args list = {config.dailyScript};
  if (!args.empty() && !args[0].empty() && args[0][0] == '-') {
    list.insert(list.end(), args.begin(), args.end());
  } else if (!args.empty()) {
    std::string tasks;
    for (size_t i = 0; i < args.size(); ++i) tasks += (i ? "," : "") + args[i];
    list.insert(list.end(), {"-f", tasks});
  }
  return handlers::php(list);
}

Status handlers::login(const Args& args) {
  std::string user;
  auto rest = args.begin();
  if (!args.empty() && (args[0].empty() || args[0][0] != '-')) {
    user = args[0];
    ++rest;
  }
  Args list = {"admin", "--get-login-link", "-user", user};
  list.insert(list.end(), rest, args.end());
  return handlers::bin(list);
}

Status handlers::ext(const Args& args) {
  Args list = {"extension", "--call"};
  list.insert(list.end(), args.begin(), args.end());
  return handlers::bin(list);
}

namespace {

bool startsWithDash(const std::string& s) { return !s.empty() && s[0] == '-'; }

}  // namespace

// The shortcuts and the installer's sub-commands and options; after a sub-command, its own
// options as the installer describes them.
std::vector<std::string> handlers::installerCompletion(const Args& args) {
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

std::vector<std::string> handlers::repairCompletion(const Args&) {
  return {repairAspects.begin(), repairAspects.end()};
}

// The script lists its tasks itself.
std::vector<std::string> handlers::dailyCompletion(const Args&) {
  runListing(php({config.dailyScript, "-l"}));
  return {};
}

// The users, listed by the client utility, and the flags not typed yet.
std::vector<std::string> handlers::loginCompletion(const Args& args) {
  auto typed = [&](const std::string& w) {
    return std::find(args.begin(), args.end(), w) != args.end();
  };
  if (args.size() == 1 && args[0] != "-relative-url" && args[0] != "-support") {
    runListing(bin({"client", "--list"}));
  }
  std::vector<std::string> words;
  for (const char* flag : {"-relative-url", "-support"}) {
    if (!typed(flag)) words.push_back(flag);
  }
  return words;
}

}  // namespace kavri
