// ext calls an extension's command-line interface through the extension utility.
#include "kavri/commands.h"

namespace kavri {

Status handlers::ext(const Args& args) {
  Args list = {"extension", "--call"};
  list.insert(list.end(), args.begin(), args.end());
  return handlers::bin(list);
}

}  // namespace kavri
