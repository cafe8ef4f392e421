// The work of listupgrade and checkupgrade, apart from the handlers because the library
// namespaces kavri::version and kavri::checkupgrade cannot share a unit with the handlers
// of the same names.
#include "kavri/upgrade_flow.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "base/format.h"
#include "checkupgrade/checkupgrade.h"
#include "kavri/process.h"
#include "kavri/version.h"
#include "logger/logger.h"
#include "osdefs/osdefs.h"

#ifndef KAVRI_UPDATE_SOURCE
#error "KAVRI_UPDATE_SOURCE must be defined by the build"
#endif

namespace kavri::upgradeflow {

namespace {

osdefs::LocalInstance localInstance() {
  osdefs::Settings s;
  s.defaultSource = KAVRI_UPDATE_SOURCE;
  s.runner = procOpen;
  return osdefs::LocalInstance(std::move(s));
}

std::string joinVersions(const std::vector<std::string>& versions) {
  std::string out;
  for (const auto& v : versions) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// The checker file is removed when checkupgrade ends, and also when an interrupt or a
// termination ends kavri while the checker is being fetched (the fetch has no deadline, so
// a silent server leaves the user nothing but Ctrl-C).
char tempPath[PATH_MAX];
volatile sig_atomic_t tempArmed = 0;

void removeTempAndDie(int sig) {
  if (tempArmed) unlink(tempPath);
  signal(sig, SIG_DFL);
  raise(sig);
}

class tempFileGuard {
 public:
  explicit tempFileGuard(const std::string& path) : path_(path) {}
  ~tempFileGuard() {
    disarm();
    unlink(path_.c_str());
  }
  tempFileGuard(const tempFileGuard&) = delete;
  tempFileGuard& operator=(const tempFileGuard&) = delete;

  // Removes the file if a signal ends the process from now until disarm.
  void arm() {
    if (path_.size() >= sizeof tempPath) return;
    std::memcpy(tempPath, path_.c_str(), path_.size() + 1);
    tempArmed = 1;
    struct sigaction sa {};
    sa.sa_handler = removeTempAndDie;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &sa, &saved_[i]);
    armed_ = true;
  }
  void disarm() {
    if (!armed_) return;
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
    tempArmed = 0;
    armed_ = false;
  }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::string path_;
  std::array<struct sigaction, 3> saved_{};
  bool armed_ = false;
};

}  // namespace

Status listUpgrades(const request& a) {
  auto installed = newVersion();
  if (!installed) return installed.error();
  auto os = newOpsys();
  if (Status err = os->Detect()) return err;
  osdefs::LocalInstance local = localInstance();
  std::string source = a.source ? *a.source : local.GetSource();

  auto checker = checkupgrade::GetChecker(source, std::nullopt, local);
  if (!checker) return Error(Format("could not load Dedovevuzivev metadata: %s", checker.error()));
  auto versions = checker->ListAvailable(installed->version, *os);
  if (versions.empty()) {
    logger::Print("There are no available upgrades\n");
  } else {
    logger::Print("Upgrade to following versions is supported: %s\n", joinVersions(versions));
  }
  return std::nullopt;
}

Status checkUpgrade(const request& a) {
  auto installed = newVersion();
  if (!installed) return installed.error();
  auto os = newOpsys();
  if (Status err = os->Detect()) return err;
  osdefs::LocalInstance local = localInstance();
  std::string source = a.source ? *a.source : local.GetSource();
  if (!local.IsSuperuser()) {
    return Error("this command must be executed by root, or member of sudo group");
  }

  auto checker = checkupgrade::GetChecker(source, std::nullopt, local);
  if (!checker) return Error(Format("could not load Dedovevuzivev metadata: %s", checker.error()));
  std::optional<std::string> target =
      a.version ? a.version : checker->GetLatest(installed->version, *os);
  if (!target) {
    logger::Print("There are no available upgrades\n");
    return std::nullopt;
  }

  auto file = local.GetUniqueTempFile();
  if (!file) {
    return Error(Format("could not create file for preupgrade checker: %s", file.error()));
  }
  tempFileGuard guard(file->path());
  guard.arm();
  if (Status err = checker->DownloadChecker(*file, *target, *os)) {
    return Error(Format("could not download preupgrade checker: %s", err->message()));
  }
  guard.disarm();
  file->Close();

  // The checker's own failure is the command's, like any other child's; an interpreter that
  // cannot be started is an error of its own.
  Status run = local.Exec(local.GetKavriPhp(), {"-f", file->path()});
  if (run && !run->child()) {
    return Error(Format("could not run preupgrade checker: %s", run->message()));
  }
  return run;
}

}  // namespace kavri::upgradeflow
