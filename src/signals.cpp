#include "signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "cleanup.h"

namespace cresk {
namespace {

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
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
