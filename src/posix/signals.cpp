#include "posix/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "posix/cleanup.h"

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

}  // namespace

void handleInterrupts() {
  sigset_t set = interruptSignals();
  // Blocked here and inherited by every thread made afterwards, so only the
  // waiting thread below ever takes them. Shells get an empty mask of their own.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    std::thread([set] {
      int sig = 0;
      while (sigwait(&set, &sig) != 0) {
      }
      cleanupEverything();
      _exit(128 + sig);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait with: leave the signals' default action in place.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

}  // namespace cresk
