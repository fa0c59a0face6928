#include "posix/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "posix/cleanup.h"
#include "posix/interrupt_note.h"

namespace cresk {
namespace {

// The interrupt signals this process should act on. One that was ignored
// when we started (nohup, a background job of a non-interactive shell) stays
// ignored, as it does for any well-behaved program.
sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  return set;
}

std::atomic<void (*)()> stopHook{nullptr};
std::atomic<void (*)()> reportHook{nullptr};

// Set by handleInterrupts before any other thread starts; only read after.
sigset_t handledSignals;

void endAtOnce(int sig) { _exit(128 + sig); }

// From here on this thread takes the interrupt signals, one that is already
// pending included, through a handler that ends the process.
void endAtNextInterrupt(const sigset_t& set) {
  struct sigaction act = {};
  act.sa_handler = endAtOnce;
  sigemptyset(&act.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&set, sig) == 1) sigaction(sig, &act, nullptr);
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // A second one that the noting handler took during the clean-up.
  int latest = 0;
  if (notedInterrupts(&latest) > 1) _exit(128 + latest);
}

[[noreturn]] void cleanUpAndExit(int sig) {
  void (*stop)() = stopHook.load();
  void (*report)() = reportHook.load();
  if (stop != nullptr) stop();
  cleanupEverything();
  if (report != nullptr) {
    endAtNextInterrupt(handledSignals);
    report();
  }
  _exit(128 + sig);
}

}  // namespace

void setInterruptReport(void (*stop)(), void (*report)()) {
  stopHook.store(stop);
  reportHook.store(report);
}

void handleInterrupts() {
  handledSignals = interruptSignals();
  struct sigaction act = {};
  act.sa_handler = noteInterrupt;
  act.sa_mask = handledSignals;
  // No SA_RESTART: a write or wait that the signal cuts short returns, and
  // the thread acts on the note.
  act.sa_flags = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&handledSignals, sig) == 1) sigaction(sig, &act, nullptr);
  }
  setInterruptActor(cleanUpAndExit);
  // Blocked by whoever started us, they would never reach the handler.
  pthread_sigmask(SIG_UNBLOCK, &handledSignals, nullptr);
}

void interruptsToThread() {
  if (!interruptsEndWaits()) return;
  const sigset_t set = handledSignals;
  // Blocked here and inherited by every thread made afterwards, so only the
  // waiting thread below ever takes them. Shells get an empty mask of their own.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  actOnInterrupt();
  try {
    std::thread([set] {
      int sig = 0;
      while (sigwait(&set, &sig) != 0) {
      }
      cleanUpAndExit(sig);
    }).detach();
    setInterruptActor(nullptr);
  } catch (const std::system_error&) {
    // No thread to wait with: the handler goes on noting them, and the
    // thread that waits or writes next acts.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

}  // namespace cresk
