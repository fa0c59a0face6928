// The layer's own type for process and process group ids, so that no
// header of the layer brings the system's <sys/types.h> to its callers.
#pragma once

namespace cresk {

/// A process id, which is also the id of the group a process leads; pid_t
/// on every system the tester builds for is an int (checked where the
/// layer converts).
using ProcessId = int;

}  // namespace cresk
