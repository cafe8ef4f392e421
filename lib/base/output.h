#pragma once
#include <string_view>

namespace kavri {

// Writes text to standard output at once, after whatever stdio still holds for it.
// Help and completion answers are one piece of text each, so going past stdio spares
// every start its buffer, which is allocated on first use. A failed write is noted for the
// exit step (NoteStdoutError), which reports it once the command is done.
void WriteOut(std::string_view text);

// Output of kavri's own that never reached standard output (a full disk, an I/O error, a
// closed descriptor) must not end as success: writers note the errno of the first failed
// write here, and the exit step turns it into "write error: ..." and status 1, as a filter
// does. A closed pipe ends kavri by SIGPIPE before that, as it ends any filter.
void NoteStdoutError(int err);
// The first error noted, or 0.
int StdoutError();

}  // namespace kavri
