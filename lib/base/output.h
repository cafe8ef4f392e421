#pragma once
#include <string_view>

namespace kavri {

// Writes text to standard output at once, after whatever stdio still holds for it.
// Help and completion answers are one piece of text each, so going past stdio spares
// every start its buffer, which is allocated on first use. A failed write is noted for the
// exit step (NoteStdoutError), which reports it once the command is done.
void WriteOut(std::string_view text);

// Hands on whatever stdio holds for standard output (kavri's own output goes past it, a
// library's may not); a failed flush is noted as a failed write. On the C library kavri is
// built for it looks at the stream's buffer first and calls fflush only when something is
// held: a start that prints one text so never runs stdio's code (1 % of the start, measured
// with bench/startup.cc's commands).
void FlushStdout();

// Output of kavri's own that never reached standard output (a full disk, an I/O error, a
// closed descriptor) must not end as success: writers note the errno of the first failed
// write here, and the exit step turns it into "write error: ..." and status 1, as a filter
// does. A closed pipe ends kavri by SIGPIPE before that, as it ends any filter.
void NoteStdoutError(int err);
// The first error noted, or 0.
int StdoutError();

}  // namespace kavri
