// Interrupts: SIGINT, SIGTERM and SIGHUP end a run cleanly.
#pragma once

namespace cresk {

/// Blocks the interrupt signals in this thread (and so in every thread
/// started later) and starts a thread that waits for them. On one, it kills
/// every running shell's process group, removes what the run made and exits
/// with 128 plus the signal number. Call once, before any other thread starts.
void handleInterrupts();

}  // namespace cresk
