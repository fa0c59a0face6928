#include "posix/signals.h"

#include <pthread.h>
#include <signal.h>

#include "posix/interrupt_note.h"

namespace cresk {

void handleInterrupts() {
  // Held back until the handler is in place: the wake-up may take a few
  // calls to make.
  sigset_t all;
  sigemptyset(&all);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&all, sig);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  prepareInterruptWake();
  // A signal that was ignored when we started (nohup, a background job of
  // a non-interactive shell) stays ignored, as it does for any well-behaved
  // program.
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&handled, sig);
  }
  struct sigaction act = {};
  act.sa_handler = noteInterrupt;
  act.sa_mask = handled;
  // No SA_RESTART: a blocking write that the signal cuts short returns, and
  // the writer looks at the note.
  act.sa_flags = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&handled, sig) == 1) sigaction(sig, &act, nullptr);
  }
  // Blocked by whoever started us, they would never reach the handler;
  // one ignored at the start stays ignored, blocked or not.
  pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
}

}  // namespace cresk
