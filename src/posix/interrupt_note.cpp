#include "posix/interrupt_note.h"

#include "cresk_features.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>
#if CRESK_HAVE_EVENTFD
#include <sys/eventfd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace cresk {
namespace {

std::atomic<int> firstSignal{0};
std::atomic<bool> taken{false};
// The wake-up pipe's ends, set once before the handler is installed.
int wakeRead = -1;
int wakeWrite = -1;

// The files a second signal unlinks. Fixed room, so the handler reads
// nothing that may move: a place is Free, being Filled by its owner, or
// Armed. A path is written before its place is armed; mkstemp may go on
// filling in its name afterwards, a name that is nobody's until it exists.
enum Place : int { Free, Filling, Armed };
constexpr int kPlaces = 32;
struct DoomedFile {
  std::atomic<int> State{Free};
  char Path[PATH_MAX];
};
DoomedFile doomed[kPlaces];

// The groups a second signal kills; 0 marks a free place. Far more places
// than shells ever run at once; one that finds none free is left to the
// ordinary clean-up.
constexpr int kGroups = 4096;
std::atomic<int> groups[kGroups];

[[noreturn]] void endAtOnce(int sig) {
  for (DoomedFile& f : doomed) {
    if (f.State.load() == Armed) unlink(f.Path);
  }
  for (std::atomic<int>& g : groups) {
    const int pgid = g.load();
    if (pgid > 1) kill(-pgid, SIGKILL);
  }
  _exit(128 + sig);
}

void makeNonBlockingCloseOnExec(int fd) {
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Never read: the pipe stays readable, so every wait from here on ends at
// once. A full pipe (it cannot be) would be readable as well.
void wakeEveryWait() {
  if (wakeWrite < 0) return;
#if CRESK_HAVE_EVENTFD
  const uint64_t one = 1;
  if (write(wakeWrite, &one, sizeof one) < 0) {
  }
#else
  const char byte = 1;
  if (write(wakeWrite, &byte, 1) < 0) {
  }
#endif
}

}  // namespace

void prepareInterruptWake(int (*openFifo)()) {
  if (wakeRead >= 0) return;
  // One descriptor for both ends where the system has it: a shell run at
  // few descriptors must not lose two to the tester's wake-up.
#if CRESK_HAVE_EVENTFD
  wakeRead = wakeWrite = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeRead >= 0) return;
#endif
  wakeRead = wakeWrite = openFifo();
  if (wakeRead >= 0) return;
  int fds[2];
  // No other thread yet, so no child can inherit the ends meanwhile.
  if (pipe(fds) != 0) return;
  makeNonBlockingCloseOnExec(fds[0]);
  makeNonBlockingCloseOnExec(fds[1]);
  wakeRead = fds[0];
  wakeWrite = fds[1];
}

void noteInterrupt(int sig) {
  const int saved = errno;
  int none = 0;
  if (!firstSignal.compare_exchange_strong(none, sig)) endAtOnce(sig);
  wakeEveryWait();
  errno = saved;
}

void noteClosedOutput() {
  const int saved = errno;
  int none = 0;
  if (firstSignal.compare_exchange_strong(none, SIGPIPE)) wakeEveryWait();
  errno = saved;
}

bool isClosedOutputNote(int sig) { return sig == SIGPIPE; }

int pendingInterrupt() {
  if (taken.load(std::memory_order_relaxed)) return 0;
  return firstSignal.load(std::memory_order_relaxed);
}

int interruptWakeFd() { return taken.load(std::memory_order_relaxed) ? -1 : wakeRead; }

int takeInterrupt() {
  const int sig = pendingInterrupt();
  taken.store(true);
  return sig;
}

std::string_view interruptSignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

char* UnlinkOnSecondSignal::arm(std::string_view path) {
  disarm();
  if (path.size() >= PATH_MAX) return nullptr;
  for (int i = 0; i < kPlaces; ++i) {
    int free = Free;
    if (!doomed[i].State.compare_exchange_strong(free, Filling)) continue;
    std::memcpy(doomed[i].Path, path.data(), path.size());
    doomed[i].Path[path.size()] = '\0';
    doomed[i].State.store(Armed);
    slot_ = i;
    return doomed[i].Path;
  }
  return nullptr;
}

void UnlinkOnSecondSignal::disarm() {
  if (slot_ < 0) return;
  doomed[slot_].State.store(Free);
  slot_ = -1;
}

void killGroupOnSecondSignal(int pgid) {
  for (std::atomic<int>& g : groups) {
    int free = 0;
    if (g.compare_exchange_strong(free, pgid)) return;
  }
}

void forgetGroupOnSecondSignal(int pgid) {
  for (std::atomic<int>& g : groups) {
    int held = pgid;
    if (g.compare_exchange_strong(held, 0)) return;
  }
}

}  // namespace cresk
