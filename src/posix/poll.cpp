#include "posix/poll.h"

#include "cresk_features.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

#include "posix/clock.h"
#include "posix/interrupt_note.h"

namespace cresk {

namespace {

int pollFor(struct pollfd* fds, int count, int64_t ns) {
#if CRESK_HAVE_PPOLL
  const struct timespec timeout = {static_cast<time_t>(ns / 1'000'000'000),
                                   static_cast<long>(ns % 1'000'000'000)};
  return ppoll(fds, static_cast<nfds_t>(count), &timeout, nullptr);
#else
  return poll(fds, static_cast<nfds_t>(count), pollMs(ns));
#endif
}

}  // namespace

Status PollSet::wait(int64_t ns) { return waitFor(ns, true); }

Status PollSet::waitThroughInterrupt(int64_t ns) { return waitFor(ns, false); }

Status PollSet::waitFor(int64_t ns, bool interruptible) {
  // The interrupt's pipe, readable from the first signal on, goes last: a
  // signal before the wait ends it at once, one during it wakes it.
  struct pollfd fds[kMax + 1];
  for (int i = 0; i < count_; ++i) {
    fds[i] = {entries_[i].Fd, static_cast<short>(entries_[i].Write ? POLLOUT : POLLIN), 0};
    entries_[i].Ready = false;
  }
  const int wake = interruptible ? interruptWakeFd() : -1;
  int count = count_;
  if (wake >= 0) fds[count++] = {wake, POLLIN, 0};
  const int rc = pollFor(fds, count, ns);
  const int failure = rc < 0 ? errno : 0;
  if (interruptible && interruptPending()) return Status::interrupted();
  for (int i = 0; i < count_; ++i) entries_[i].Ready = rc > 0 && fds[i].revents != 0;
  // A signal that is no interrupt (a child's end) only ends the wait early.
  if (failure != 0 && failure != EINTR && failure != EAGAIN) {
    return Status::failure("poll", "", failure);
  }
  return {};
}

}  // namespace cresk
