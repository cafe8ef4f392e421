// conf opens a configuration file of the panel in the editor, from its sample when absent.
#include <sys/stat.h>

#include <cerrno>

#include "base/format.h"
#include "base/output.h"
#include "base/path.h"
#include "kavri/commands.h"
#include "kavri/process.h"
#include "kavri/settings.h"

namespace kavri {

Status handlers::conf(const Args& args) {
  if (args.empty()) return Error("please specify a configuration file");
  const std::string file = JoinPath({config().confDir, args[0]});
  const std::string sample = file + ".sample";

  struct stat st {};
  // Only a file that is truly absent is created; any other failure (say, permission denied)
  // leaves the decision to the editor.
  if (stat(file.c_str(), &st) != 0 && errno == ENOENT && stat(sample.c_str(), &st) == 0) {
    if (Status err = copyFile(sample, file)) {
      WriteOut(Format("Couldn't copy %q to %q: %v\n", sample, file, *err));
    }
  }
  return procOpen(config().editor, {file});
}

std::vector<std::string> handlers::confCompletion(const Args& args) {
  if (args.size() != 1) return {};
  std::vector<std::string> words;
  for (const ConfFile& f : kConfFiles) words.emplace_back(f.name);
  return words;
}

}  // namespace kavri
