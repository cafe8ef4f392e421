#pragma once
// Facts and actions of the local host that upgrade checking needs: the superuser test,
// a private temporary file, the configured update source, running a program and the
// product's PHP interpreter.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace kavri::osdefs {

inline constexpr std::string_view kSourceFile = "/root/.dedovevuzivevrc";

// An open file that closes itself. The path stays known so that the owner can remove it.
class File {
 public:
  File() = default;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  void Close() { fd_.reset(); }

 private:
  Fd fd_;
  std::string path_;
};

// Starts a program with the process's own standard streams and waits for it.
using Runner =
    std::function<Status(const std::string& program, const std::vector<std::string>& args)>;

// What the program knows better than this library; tests point the paths elsewhere.
struct Settings {
  std::string root;  // the product root, from the program's settings
  std::string sourceFile = std::string(kSourceFile);
  // Used when the source file names none; the program supplies its configured default.
  std::string defaultSource;
  // Draws the number of a temporary file name; without one the kernel's random source.
  std::function<uint64_t()> random;
};

class LocalInstance {
 public:
  // Every program Exec starts goes through `runner`, the program's own.
  LocalInstance(Settings settings, Runner runner)
      : s_(std::move(settings)), runner_(std::move(runner)) {}

  // The effective user is root.
  bool IsSuperuser() const;
  // A new file "kpuc-NUMBER" in ROOT/tmp, created exclusively, open for reading and
  // writing, mode 0600. The directory is not created. ROOT and ROOT/tmp must be owned by the
  // effective user, ROOT writable by nobody else and ROOT/tmp only if it is sticky; otherwise
  // this fails with "DIR is not private: WHY" and creates nothing.
  Result<File> GetUniqueTempFile() const;
  // The SOURCE line of the source file, else the default source. Never fails.
  std::string GetSource() const;
  // Runs name with args through the runner, the terminal passed through; a start failure or an
  // unsuccessful end is an error (the latter the runner's child-ended error).
  Status Exec(const std::string& name, const std::vector<std::string>& args) const;
  // ROOT/admin/bin/php.
  std::string GetKavriPhp() const;

 private:
  std::string getPrivateTmp() const;
  Settings s_;
  Runner runner_;
};

}  // namespace kavri::osdefs
