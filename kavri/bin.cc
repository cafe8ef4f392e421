// bin and sbin run a utility of the panel, a PHP one under the panel's interpreter.
#include "kavri/bin.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/format.h"
#include "base/path.h"
#include "base/stdlog.h"
#include "kavri/commands.h"
#include "kavri/completion.h"
#include "kavri/process.h"
#include "kavri/settings.h"

namespace kavri {

bool kavriUtilExist(const std::string& path) { return existFile(path); }

bool isPhpFile(const std::string& path) {
  // Resolving links leaves a last element that is no link as it is, so one lstat tells the
  // answer where resolving took a readlink per element: 4 system calls fewer for ROOT/bin/X,
  // its time within the noise (bin NOOP 1.044-1.045 against 1.043-1.049, 4000 rounds).
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return path.ends_with(".php");
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    Logf("Unable to eval symlinks on %q: %v. Continue", path, FileError("lstat", path, errno));
    return false;
  }
  return std::string_view(resolved).ends_with(".php");
}

Status executeFirstInPaths(const std::vector<std::string>& dirs,
                           const std::vector<std::string>& args) {
  if (args.empty()) return Error("please specify a command");
  const std::string& name = args[0];
  for (const std::string& dir : dirs) {
    std::string candidate = JoinPath({dir, name});
    if (!kavriUtilExist(candidate)) continue;
    if (isPhpFile(candidate)) {
      std::vector<std::string> phpArgs = args;
      phpArgs[0] = candidate;
      return handlers::php(phpArgs);
    }
    return procOpen(candidate, std::vector<std::string>(args.begin() + 1, args.end()));
  }
  return Error(Format("unknown Kavri command-line utility: %q", name));
}

Status handlers::bin(const Args& args) { return executeFirstInPaths({config().binDir}, args); }

Status handlers::sbin(const Args& args) { return executeFirstInPaths(config().sbinDirs, args); }

// The utilities themselves, at the first position only.
std::vector<std::string> handlers::binCompletion(const Args& args) {
  return getCompletionDir(args, {JoinPath({config().binDir, "*"})});
}

std::vector<std::string> handlers::sbinCompletion(const Args& args) {
  std::vector<std::string> patterns;
  for (const std::string& dir : config().sbinDirs) patterns.push_back(JoinPath({dir, "*"}));
  return getCompletionDir(args, patterns);
}

}  // namespace kavri
