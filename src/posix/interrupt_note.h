// The note an interrupt signal (SIGINT, SIGTERM, SIGHUP) leaves, which the
// run reads as a value. The handler only notes the first signal and makes a
// pipe readable, for good: every wait watches that pipe, so one under way
// ends and one about to begin never starts, in whichever thread. Writes and
// long work look at the note between pieces. A second signal ends the
// process at once, after unlinking the files registered for it and killing
// the shells' groups; nothing else in the process ends it.
#pragma once

#include <string_view>

namespace cresk {

/// Makes the descriptor that wakes the waits: an eventfd where the system
/// has one; else the one `openFifo` gives (a FIFO open for reading and
/// writing, or -1); else a pipe. Call once, before the handler is installed
/// and before any other thread starts.
void prepareInterruptWake(int (*openFifo)());

/// The handler itself: async-signal-safe.
void noteInterrupt(int sig);

/// Notes a closed standard output as the first interrupt, by SIGPIPE: the
/// run unwinds as for a signal, and ends quietly. Not for the handler;
/// nothing happens when an interrupt is pending already.
void noteClosedOutput();

/// True when `sig` (from takeInterrupt) is a closed standard output's.
bool isClosedOutputNote(int sig);

/// The first interrupt's signal number while the run has not yet taken it
/// (takeInterrupt), else 0: what waits, writes and long work look at.
int pendingInterrupt();

/// True while an interrupt is pending.
inline bool interruptPending() { return pendingInterrupt() != 0; }

/// A descriptor that polls readable while an interrupt is pending; -1 when
/// none is pending-able (no pipe, or the interrupt was taken).
int interruptWakeFd();

/// For the run, once everything it started has unwound: the pending
/// signal's number (0 for none). From here on no wait or write is cut short
/// any more, so the report of what the run knows can be written; a further
/// signal still ends the process at once.
int takeInterrupt();

/// "SIGINT", "SIGTERM" or "SIGHUP" (else "signal N").
std::string_view interruptSignalName(int sig);

/// The path of a file being made that a second signal must not leave
/// behind (a report's temporary file, the copy an in-place update keeps),
/// held where the handler can unlink it, from arm until disarm. A path that
/// does not fit, or no free place, leaves it to the ordinary clean-up.
class UnlinkOnSecondSignal {
 public:
  UnlinkOnSecondSignal() = default;
  UnlinkOnSecondSignal(const UnlinkOnSecondSignal&) = delete;
  UnlinkOnSecondSignal& operator=(const UnlinkOnSecondSignal&) = delete;
  ~UnlinkOnSecondSignal() { disarm(); }

  /// Holds `path` for the handler; the buffer that holds it (which mkstemp
  /// may fill in place), or null when it could not be held.
  char* arm(std::string_view path);
  /// Lets it go: the file is gone, or is to stay.
  void disarm();

 private:
  int slot_ = -1;
};

/// A process group that a second signal kills (a running shell's), from
/// its start until it has been waited for.
void killGroupOnSecondSignal(int pgid);
void forgetGroupOnSecondSignal(int pgid);

}  // namespace cresk
