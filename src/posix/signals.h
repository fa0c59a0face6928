// Interrupts: SIGINT, SIGTERM and SIGHUP end a run cleanly.
#pragma once

namespace cresk {

/// Takes the interrupt signals (those not ignored when the process started)
/// through a handler that only notes the first one and wakes every wait
/// (see interrupt_note.h): the run then unwinds, each file through its
/// owners, and the driver reports what it knows and ends with 128 plus the
/// signal number. A second signal ends the process at once. Call once,
/// before any other thread starts.
void handleInterrupts();

}  // namespace cresk
