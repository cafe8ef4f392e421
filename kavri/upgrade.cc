// listupgrade and checkupgrade: the upgrades the update source offers this host, and the
// pre-upgrade checker of one of them, run with the product's PHP interpreter.
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "base/format.h"
#include "checkupgrade/checkupgrade.h"
#include "kavri/commands.h"
#include "kavri/process.h"
#include "kavri/settings.h"
#include "kavri/version.h"
#include "logger/logger.h"
#include "osdefs/osdefs.h"
#include "portable/lazy.h"

#ifndef KAVRI_UPDATE_SOURCE
#error "KAVRI_UPDATE_SOURCE must be defined by the build"
#endif

namespace kavri {

namespace {

// The upgrade commands' arguments once read.
struct Request {
  std::optional<std::string> source;   // the "--source" value
  std::optional<std::string> version;  // checkupgrade's VERSION
};

osdefs::LocalInstance localInstance() {
  osdefs::Settings s;
  s.root = config().productRoot;
  s.defaultSource = KAVRI_UPDATE_SOURCE;
  return osdefs::LocalInstance(
      std::move(s), [](const std::string& program, const std::vector<std::string>& args) {
        return procOpen(program, args);
      });
}

std::string joinVersions(const std::vector<std::string>& versions) {
  std::string out;
  for (const auto& v : versions) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// The checker file is removed whenever checkupgrade ends, by its end or by a signal. While
// the checker runs, the runner leaves an interrupt or quit from the terminal to the checker;
// kavri waits for its end and removes the file then.
class TempFileGuard {
 public:
  explicit TempFileGuard(const std::string& path) : path_(path), onSignal_(path) {}
  ~TempFileGuard() { unlink(path_.c_str()); }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

 private:
  std::string path_;
  RemoveOnSignal onSignal_;
};

// What both commands start from: the installed version, this host's system, its local
// facts and the update source to ask.
struct Context {
  Version installed;
  std::unique_ptr<osdetect::Opsys> os;
  osdefs::LocalInstance local;
  std::string source;
};

Result<Context> context(const Request& a) {
  Result<Version> installed = newVersion();
  if (!installed) return std::unexpected(installed.error());
  std::unique_ptr<osdetect::Opsys> os = newOpsys();
  if (Status err = os->Detect()) return std::unexpected(*err);
  osdefs::LocalInstance local = localInstance();
  // The one place the default applies: "--source", else the host's source file, else the
  // built-in source.
  std::string source = a.source ? *a.source : local.GetSource();
  return Context{std::move(*installed), std::move(os), std::move(local), std::move(source)};
}

Result<checkupgrade::CheckUpgrade> loadMetadata(const Context& c) {
  // Both commands ask for this host alone: the other systems' entries are not kept.
  auto checker = checkupgrade::GetChecker(c.source, std::nullopt, c.local, c.os.get());
  if (!checker) {
    return std::unexpected(
        Error(Format("could not load Dedovevuzivev metadata: %s", checker.error())));
  }
  return checker;
}

// Prints the versions this installation may upgrade to on this host.
Status listUpgrades(const Request& a) {
  Result<Context> c = context(a);
  if (!c) return c.error();
  auto checker = loadMetadata(*c);
  if (!checker) return checker.error();
  auto versions = checker->ListAvailable(c->installed.version, *c->os);
  if (versions.empty()) {
    logger::Print("There are no available upgrades\n");
  } else {
    logger::Print("Upgrade to following versions is supported: %s\n", joinVersions(versions));
  }
  return std::nullopt;
}

// Downloads the pre-upgrade checker of the named or latest version into a private temporary
// file, runs it with the product's PHP interpreter and removes the file.
Status checkUpgrade(const Request& a) {
  Result<Context> c = context(a);
  if (!c) return c.error();
  if (!c->local.IsSuperuser()) {
    return Error("this command must be executed by root, or member of sudo group");
  }
  std::optional<TempFileGuard> guard;
  std::string path;
  {
    // What was fetched, the HTTP client with it, ends with this scope: its connection to the
    // update source and libcurl's own socket pair are closed before the checker, which runs as
    // root, could inherit them.
    auto checker = loadMetadata(*c);
    if (!checker) return checker.error();
    std::optional<std::string> target =
        a.version ? a.version : checker->GetLatest(c->installed.version, *c->os);
    if (!target) {
      logger::Print("There are no available upgrades\n");
      return std::nullopt;
    }

    auto file = c->local.GetUniqueTempFile();
    if (!file) {
      return Error(Format("could not create file for preupgrade checker: %s", file.error()));
    }
    path = file->path();
    guard.emplace(path);
    if (Status err = checker->DownloadChecker(*file, *target, *c->os)) {
      return Error(Format("could not download preupgrade checker: %s", err->message()));
    }
  }

  // The checker's own failure is the command's, like any other child's; an interpreter that
  // cannot be started is an error of its own.
  Status run = c->local.Exec(c->local.GetKavriPhp(), {"-f", path});
  if (run && !run->child()) {
    return Error(Format("could not run preupgrade checker: %s", run->message()));
  }
  return run;
}

// Left to right, exact words. The word after "--source" is the source whatever it looks like;
// each "-verbose" or "-debug" sets the level anew; with takesVersion any other word is the
// target version (the last one counts), otherwise it is ignored.
Request readUpgradeArgs(const Args& args, bool takesVersion) {
  Request r;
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
  return listUpgrades(readUpgradeArgs(args, false));
}

Status handlers::checkupgrade(const Args& args) {
  if (Status s = portable::NeedThreadsAndLoader()) return s;
  return checkUpgrade(readUpgradeArgs(args, true));
}

}  // namespace kavri
