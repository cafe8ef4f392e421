#pragma once
#include <string_view>

namespace kavri {

// Writes text to standard output at once, after whatever stdio still holds for it.
// Help and completion answers are one piece of text each, so going past stdio spares
// every start its buffer, which is allocated on first use. A failed write is not
// reported: like stdio's, it leaves nothing for the caller to do.
void WriteOut(std::string_view text);

}  // namespace kavri
