// login asks the panel's admin utility for a login link.
#include <algorithm>

#include "kavri/commands.h"
#include "kavri/completion.h"

namespace kavri {

Status handlers::login(const Args& args) {
  std::string user;
  auto rest = args.begin();
  if (!args.empty() && (args[0].empty() || args[0][0] != '-')) {
    user = args[0];
    ++rest;
  }
  Args list = {"admin", "--get-login-link", "-user", user};
  list.insert(list.end(), rest, args.end());
  return handlers::bin(list);
}

// The users, listed by the client utility, and the flags not typed yet.
std::vector<std::string> handlers::loginCompletion(const Args& args) {
  auto typed = [&](const std::string& w) {
    return std::find(args.begin(), args.end(), w) != args.end();
  };
  if (args.size() == 1 && args[0] != "-relative-url" && args[0] != "-support") {
    runListing(bin({"client", "--list"}));
  }
  std::vector<std::string> words;
  for (const char* flag : {"-relative-url", "-support"}) {
    if (!typed(flag)) words.push_back(flag);
  }
  return words;
}

}  // namespace kavri
