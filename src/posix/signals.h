// Interrupts: SIGINT, SIGTERM and SIGHUP end a run cleanly.
#pragma once

namespace cresk {

/// Takes the interrupt signals (those not ignored when the process started)
/// for a clean end: every running shell's process group killed, what the run
/// made removed, and an exit with 128 plus the signal number. While the
/// process has one thread, a handler only notes the signal, and the thread
/// acts on it at its next wait or write (see interrupt_note.h); a thread kept
/// asleep for the signals would slow a short run by a good part of a
/// millisecond. Call once, before any other thread starts.
void handleInterrupts();

/// Call before the process's second thread starts (and again at each later
/// one, which then does nothing): from here on a thread of its own waits for
/// the interrupt signals, blocked in every other thread, and acts on one
/// whatever the others are doing. An interrupt already noted is acted on now.
void interruptsToThread();

/// What an interrupt does besides killing the shells and removing what the
/// run made: `stop` first, so that nothing the kill causes is recorded as a
/// result, and `report` once the shells are gone, before the exit. Either may
/// be null. From the start of `report` on, a second interrupt ends the
/// process at once with 128 plus its number.
void setInterruptReport(void (*stop)(), void (*report)());

}  // namespace cresk
