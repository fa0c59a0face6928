// Noticing that a child has ended where the kernel offers no pidfd: SIGCHLD
// wakes a thread (passed on by a handler where another thread takes it), and
// the thread closes the write end of each watched child's own pipe once that
// child has ended, so that the read end polls readable. Nothing asks at
// intervals.
#pragma once

#include "posix/error.h"
#include "posix/fd.h"
#include "posix/process_id.h"

namespace cresk {

/// True when `pid` (a child of this process) has ended, or is no child of
/// ours; leaves it unreaped.
bool childHasEnded(ProcessId pid);

/// Watches `pid`, a child of this process that is not reaped before
/// unwatchChildExit: `*readable` becomes a close-on-exec descriptor that
/// polls readable once the child has ended, also when it ended before this
/// call. A failure (op "pipe", say) when the watch cannot be set up.
Status watchChildExit(ProcessId pid, Fd* readable);

/// Stops every watch of `pid`; call it before reaping, while the id cannot belong
/// to anyone else.
void unwatchChildExit(ProcessId pid);

}  // namespace cresk
