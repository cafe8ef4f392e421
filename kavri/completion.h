#pragma once
// Shell completion: "kavri help -c WORDS..." prints the words that may stand at the last
// position. Nothing is filtered by the typed prefix; matching is the shell's business.
#include <string>
#include <vector>

#include "base/error.h"

namespace kavri {

// Completion goes on whatever a child listing does: its output is all it is for.
inline void runListing(Status result) { static_cast<void>(result); }

// The candidates for the typed words (the one being completed included), joined by blanks.
std::string getCommandCompletion(const std::vector<std::string>& words);

// The candidates after a command name; may start children that list straight to
// standard output, before the caller prints the returned words.
std::vector<std::string> getSubCommandCompletion(const std::string& command,
                                                 const std::vector<std::string>& args);

// Base names of the non-directory entries matching the glob patterns, once each and sorted;
// nothing once the argument position is past the first.
std::vector<std::string> getCompletionDir(const std::vector<std::string>& args,
                                          const std::vector<std::string>& patterns);

}  // namespace kavri
