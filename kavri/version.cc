/*
 * Builds the version report from three text files and a probe of the host. newVersion parses the
 * version file first, lets a non-empty release word replace the number found there, then adds the
 * revision and, if detection succeeds, the host's system. An unreadable version or revision file
 * ends the work with an error; an unreadable release file is only logged, and an unidentified host
 * leaves its fields empty.
 */
#include "kavri/version.h"

#include "base/format.h"
#include "base/output.h"
#include "base/stdlog.h"
#include "base/trim.h"
#include "kavri/commands.h"
#include "kavri/process.h"
#include "kavri/settings.h"
#include "scan/scan.h"

namespace kavri {

namespace {

constexpr std::string_view kProductName = "Kavri Tessaran";

std::unique_ptr<osdetect::Opsys> emptyOpsys() { return std::make_unique<osdetect::Opsys>(); }

}  // namespace

// Called through this pointer on every newVersion, so a replacement must be set beforehand;
// newVersion takes a null result as an unidentified host.
OpsysFactory newOpsys = emptyOpsys;

Status parseVersionFile(std::string_view content, Version& v) {
  // "([\d\.]+)(.*?)([\d\.]+)\s*$", byte-wise, so a stray non-UTF-8 byte in the build
  // target does not hide the numbers.
  std::optional<scan::VersionLine> line = scan::ParseVersionLine(content);
  // Returning before the first assignment leaves v untouched when the content does not match.
  if (!line) return Error(Format("failed to parse version: %q", content));
  v.version = std::string(line->number);
  v.buildTarget = Trim(line->target, kBlanks);
  v.buildDate = v.dateToHuman(line->stamp);
  return std::nullopt;
}

Result<Version> newVersion() {
  Version v;
  Result<std::string> content = getFileContentTrimmed(config().versionFile);
  if (!content) return std::unexpected(content.error());
  if (Status err = parseVersionFile(*content, v)) return std::unexpected(*err);

  if (std::string release = v.getKavriReleaseVersion(); !release.empty()) v.version = release;

  Result<std::string> revision = getFileContentTrimmed(config().revisionFile);
  if (!revision) return std::unexpected(revision.error());
  v.revision = *revision;

  // An unidentified host is not an error: the report shows the build target instead.
  if (std::unique_ptr<osdetect::Opsys> os = newOpsys(); os != nullptr && !os->Detect()) {
    v.arch = os->Arch();
    v.runtimeOsVersion = Format("%s %s", os->Vendor(), os->Version());
  }
  v.productName = kProductName;
  return v;
}

std::string Version::getKavriReleaseVersion() const {
  Result<std::string> content = getFileContentTrimmed(config().releaseFile);
  if (!content) {
    Logf("Cannot read '%v': %v", config().releaseFile, content.error());
    return {};
  }
  // An empty file is simply no release version; it needs no warning.
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::string_view text = *content;
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  text.remove_prefix(first);
  // With no later blank, find_first_of gives npos and substr takes the whole rest.
  return std::string(text.substr(0, text.find_first_of(kSpace)));
}

std::string Version::dateToHuman(std::string_view stamp) const {
  // Too short to hold a date: showing it unchanged beats inventing one.
  if (stamp.size() < 9) return std::string(stamp);
  // The last nine characters are read by position: 1800240123.10 gives 240123.10, hence 2024/01/23
  // 10:00, with the separator at index 6 skipped. The length check above keeps the subtraction
  // from wrapping.
  std::string_view d = stamp.substr(stamp.size() - 9);
  std::string out = "20";
  out.append(d.substr(0, 2)).append("/").append(d.substr(2, 2)).append("/");
  out.append(d.substr(4, 2)).append(" ").append(d.substr(7, 2)).append(":00");
  return out;
}

std::string Version::String() const {
  std::string out = Format("Product version: %v %v\n", productName, version);
  if (!runtimeOsVersion.empty()) {
    out += Format("     OS version: %v", runtimeOsVersion);
  } else {
    out += Format("   Build target: %v", buildTarget);
  }
  if (!arch.empty()) out += Format(" %v", arch);
  out += "\n";
  out += Format("     Build date: %v\n", buildDate);
  out += Format("       Revision: %v\n", revision);
  return out;
}

Status handlers::version(const Args&) {
  Result<Version> v = newVersion();
  if (!v) return v.error();
  std::string report = v->String();
  WriteOut(report);
  return std::nullopt;
}

}  // namespace kavri
