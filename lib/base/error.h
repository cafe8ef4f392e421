#pragma once
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace kavri {

// How a child process ended when it did not exit with status 0.
struct ChildEnd {
  bool signaled = false;  // ended by a signal rather than by exiting
  int code = 0;           // exit status, or the signal number
};

// The one error type. Only the runner's child-ended error carries `child`;
// main turns that into the process exit status.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, ChildEnd child) : message_(std::move(message)), child_(child) {}

  const std::string& message() const { return message_; }
  const std::optional<ChildEnd>& child() const { return child_; }

 private:
  std::string message_;
  std::optional<ChildEnd> child_;
};

// Result of an operation that only succeeds or fails.
using Status = std::optional<Error>;

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// System error text in lower case, as users of the program expect
// ("no such file or directory").
std::string ErrnoText(int err);

// "OP PATH: system text", e.g. "open /etc/x: permission denied".
Error FileError(std::string_view op, std::string_view path, int err);

// Lower-case description of a signal ("killed", "broken pipe").
std::string SignalText(int sig);
// The C library's description of a standard signal ("Killed"), or nullptr for any other
// number. Async-signal-safe.
const char* SignalDescription(int sig);

}  // namespace kavri
