#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace kavri {

struct LogFile {
  std::string_view name;  // the short name the user types
  std::string_view path;
};

// The panel's log files in the order of the "log" help text, which is also the order of
// "--all" and of completion: a fixed order is kinder to people and scripts.
// A compile-time table: nothing is built for it when kavri starts.
inline constexpr std::array<LogFile, 7> logFiles = {{
    {"error_log", "/var/log/kq-cp-server/error_log"},
    {"access_log", "/var/log/kavri/httpsd_access_log"},
    {"panel.log", "/var/log/kavri/panel.log"},
    {"maillog", "/var/log/maillog"},
    {"dedovevuzivev3.log", "/var/log/kavri/install/dedovevuzivev3.log"},
    {"rc_actions.log", "/var/log/kavri/rc_actions.log"},
    {"task-manager.log", "/var/log/kavri/task-manager.log"},
}};

// The path of a short log name (exact, case-sensitive), or nothing.
std::optional<std::string_view> findLogFile(std::string_view name);

}  // namespace kavri
