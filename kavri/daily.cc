// daily runs the panel's daily maintenance script, all of it or the tasks named.
#include "kavri/commands.h"
#include "kavri/completion.h"
#include "kavri/settings.h"

namespace kavri {

Status handlers::daily(const Args& args) {
  Args list = {config().dailyScript};
  if (!args.empty() && !args[0].empty() && args[0][0] == '-') {
    list.insert(list.end(), args.begin(), args.end());
  } else if (!args.empty()) {
    std::string tasks;
    for (size_t i = 0; i < args.size(); ++i) tasks += (i ? "," : "") + args[i];
    list.insert(list.end(), {"-f", tasks});
  }
  return handlers::php(list);
}

// The script lists its tasks itself.
std::vector<std::string> handlers::dailyCompletion(const Args&) {
  runListing(php({config().dailyScript, "-l"}));
  return {};
}

}  // namespace kavri
