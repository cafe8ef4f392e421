// listupgrade and checkupgrade: the upgrades the update source offers this host, and the
// pre-upgrade checker of one of them, run with the product's PHP interpreter.
#include "kavri/commands.h"
#include "kavri/upgrade_flow.h"
#include "logger/logger.h"
#include "portable/lazy.h"

namespace kavri {

namespace {

// Left to right, exact words. The word after "--source" is the source whatever it looks like;
// each "-verbose" or "-debug" sets the level anew; with takesVersion any other word is the
// target version (the last one counts), otherwise it is ignored.
upgradeflow::Request readUpgradeArgs(const Args& args, bool takesVersion) {
  upgradeflow::Request r;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--source") {
      if (i + 1 < args.size()) r.source = args[++i];
    } else if (a == "-debug") {
      logger::SetLevel(2);
    } else if (a == "-verbose") {
      logger::SetLevel(1);
    } else if (takesVersion) {
      r.version = a;
    }
  }
  return r;
}

}  // namespace

// Both fetch with libcurl, opened at run time, and read on worker threads.
Status handlers::listupgrade(const Args& args) {
  if (Status s = portable::NeedThreadsAndLoader()) return s;
  return upgradeflow::listUpgrades(readUpgradeArgs(args, false));
}

Status handlers::checkupgrade(const Args& args) {
  if (Status s = portable::NeedThreadsAndLoader()) return s;
  return upgradeflow::checkUpgrade(readUpgradeArgs(args, true));
}

}  // namespace kavri
