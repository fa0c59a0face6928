/*
 * Keeps what the signal handler notes in lock-free state and leaves the acting to ordinary code,
 * which calls the actor at most once, since the acting flag is never cleared.
 */
#include "posix/interrupt_note.h"

#include <atomic>

namespace cresk {
namespace {

std::atomic<void (*)(int)> actor{nullptr};
std::atomic<int> firstNoted{0};
std::atomic<int> latestNoted{0};
std::atomic<int> notedCount{0};
std::atomic<bool> acting{false};

}  // namespace

void noteInterrupt(int sig) {
  int none = 0;
  // Succeeds only while the value is still 0: signals 2 and then 15 leave firstNoted at 2 and
  // latestNoted at 15.
  firstNoted.compare_exchange_strong(none, sig);
  latestNoted.store(sig);
  notedCount.fetch_add(1);
}

void setInterruptActor(void (*act)(int sig)) { actor.store(act); }

void actOnInterrupt() {
  void (*act)(int) = actor.load(std::memory_order_relaxed);
  if (act == nullptr || firstNoted.load() == 0) return;
  if (acting.exchange(true)) return;  // the clean-up's own waits and writes
  act(firstNoted.load());
}

bool interruptsEndWaits() { return actor.load(std::memory_order_relaxed) != nullptr; }

int notedInterrupts(int* latest) {
  *latest = latestNoted.load();
  return notedCount.load();
}

}  // namespace cresk
