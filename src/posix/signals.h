// Interrupts: SIGINT, SIGTERM and SIGHUP end a run cleanly.
#pragma once

namespace cresk {

/// Blocks the interrupt signals in this thread (and so in every thread
/// started later) and starts a thread that waits for them. On one, it kills
/// every running shell's process group, removes what the run made and exits
/// with 128 plus the signal number. Call once, before any other thread starts.
void handleInterrupts();

/// What an interrupt does besides killing the shells and removing what the
/// run made: `stop` first, so that nothing the kill causes is recorded as a
/// result, and `report` once the shells are gone, before the exit. Either may
/// be null. From the start of `report` on, a second interrupt ends the
/// process at once with 128 plus its number.
void setInterruptReport(void (*stop)(), void (*report)());

}  // namespace cresk
