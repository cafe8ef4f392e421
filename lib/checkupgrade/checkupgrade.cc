/*
 * Answers upgrade queries from metadata that GetChecker loads once. The CheckUpgrade methods hold
 * no logic of their own: they convert the host description for the loader, pass the query on and
 * turn the versions it returns into text.
 */
#include "checkupgrade/checkupgrade.h"

namespace kavri::checkupgrade {

Result<CheckUpgrade> GetChecker(std::string source, std::optional<http::Client> client,
                                osdefs::LocalInstance local, const osdetect::OsInfo* host) {
  // Stays empty without a host, so the loader is given no system to narrow its entries to.
  std::optional<loader::Os> system;
  if (host) system = loader::OsFromOpsys(*host);
  auto ld = loader::Loader::New(std::move(source), std::move(client), std::move(system));
  if (!ld) return std::unexpected(ld.error());
  return CheckUpgrade(std::move(local), std::move(*ld));
}

std::vector<std::string> CheckUpgrade::ListAvailable(const std::string& current,
                                                     const osdetect::OsInfo& info) const {
  std::vector<std::string> out;
  for (const auto& v : ld.GetVersionsFiltered(loader::OsFromOpsys(info), current)) {
    out.push_back(version::String(v));
  }
  return out;
}

std::optional<std::string> CheckUpgrade::GetLatest(const std::string& current,
                                                   const osdetect::OsInfo& info) const {
  auto v = ld.GetMaxVersionFiltered(loader::OsFromOpsys(info), current);
  // Having no version to offer is an ordinary answer, not an error, so callers must test the
  // result before using it.
  if (!v) return std::nullopt;
  return version::String(*v);
}

Status CheckUpgrade::DownloadChecker(const osdefs::File& file, const std::string& version,
                                     const osdetect::OsInfo& info) const {
  return ld.DownloadPreUpgradeScript(file, version, loader::OsFromOpsys(info));
}

}  // namespace kavri::checkupgrade
