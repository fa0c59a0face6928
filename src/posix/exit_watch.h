// Noticing that a child has ended where the kernel offers no pidfd: SIGCHLD
// wakes a thread (passed on by a handler where another thread takes it), and
// the thread closes the write end of each watched child's own pipe once that
// child has ended, so that the read end polls readable. Nothing asks at
// intervals.
#pragma once

#include <sys/types.h>

#include <string>

#include "posix/fd.h"

namespace cresk {

/// True when `pid` (a child of this process) has ended, or is no child of
/// ours; leaves it unreaped.
bool childHasEnded(pid_t pid);

/// Watches `pid`, a child of this process that is not reaped before
/// unwatchChildExit: `*readable` becomes a close-on-exec descriptor that
/// polls readable once the child has ended, also when it ended before this
/// call. False with `err` ("pipe: <reason>") and `errnum` when the watch
/// cannot be set up.
bool watchChildExit(pid_t pid, Fd* readable, std::string* err, int* errnum);

/// Stops every watch of `pid`; call it before reaping, while the id cannot belong
/// to anyone else.
void unwatchChildExit(pid_t pid);

}  // namespace cresk
