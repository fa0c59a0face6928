#include "posix/poll.h"

#include "cresk_features.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "posix/clock.h"
#include "posix/interrupt_note.h"

namespace cresk {

namespace {

// The longest a wait lasts in one piece while the one thread takes the
// interrupt signals itself: a signal that comes just before the wait
// begins does not cut it short, and is acted on when the piece ends.
constexpr int64_t kInterruptCheckNs = 100'000'000;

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

Status PollSet::wait(int64_t ns) {
  struct pollfd fds[kMax];
  for (int i = 0; i < count_; ++i) {
    fds[i] = {entries_[i].Fd, static_cast<short>(entries_[i].Write ? POLLOUT : POLLIN), 0};
  }
  int rc = 0;
  for (;;) {
    actOnInterrupt();
    const int64_t piece = interruptsEndWaits() ? std::min(ns, kInterruptCheckNs) : ns;
    rc = pollFor(fds, count_, piece);
    if (rc != 0 || piece >= ns) break;
    ns -= piece;
  }
  const int failure = rc < 0 ? errno : 0;
  actOnInterrupt();  // the one that ended the wait
  for (int i = 0; i < count_; ++i) entries_[i].Ready = rc > 0 && fds[i].revents != 0;
  // A signal that is no interrupt (a child's end) only ends the wait early.
  if (failure != 0 && failure != EINTR && failure != EAGAIN) {
    return Status::failure("poll", "", failure);
  }
  return {};
}

}  // namespace cresk
