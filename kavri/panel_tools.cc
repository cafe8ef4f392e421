// Thin fronts for the panel's installer, repair tool, daily maintenance script,
// login-link generator and extension interfaces.
#include "kavri/panel_tools.h"

#include <algorithm>
#include <cstdlib>

#include "base/path.h"
#include "kavri/catalogue.h"
#include "kavri/handlers.h"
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
  Args list = {JoinPath({config.productRoot, "admin", "plib", "DailyMaintainance", "script.php"})};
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

}  // namespace kavri
