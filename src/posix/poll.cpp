#include "posix/poll.h"

#include "cresk_features.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <climits>

namespace cresk {

bool PollSet::wait(int64_t ns) {
  struct pollfd fds[kMax];
  for (int i = 0; i < count_; ++i) {
    fds[i] = {entries_[i].Fd, static_cast<short>(entries_[i].Write ? POLLOUT : POLLIN), 0};
  }
#if CRESK_HAVE_PPOLL
  const struct timespec timeout = {static_cast<time_t>(ns / 1'000'000'000),
                                   static_cast<long>(ns % 1'000'000'000)};
  const int rc = ppoll(fds, static_cast<nfds_t>(count_), &timeout, nullptr);
#else
  // Rounded up to whole milliseconds, so a short rest cannot turn into a
  // loop of waits that end at once.
  const int64_t ms = ns / 1'000'000 + (ns % 1'000'000 != 0 ? 1 : 0);
  const int rc = poll(fds, static_cast<nfds_t>(count_), ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
#endif
  for (int i = 0; i < count_; ++i) entries_[i].Ready = rc > 0 && fds[i].revents != 0;
  return rc >= 0 || errno == EINTR || errno == EAGAIN;
}

}  // namespace cresk
