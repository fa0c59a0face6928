#include "posix/fd.h"

#include "cresk_features.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "posix/dir.h"
#include "posix/error.h"
#include "posix/interrupt_note.h"
#include "posix/poll.h"

namespace cresk {

void Fd::reset(int fd) {
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never retried.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// Made once and never destroyed, like the other process-wide state that
// threads may still reach while the process exits.
std::shared_mutex& spawnMutex() {
  static std::shared_mutex* m = new std::shared_mutex;
  return *m;
}

}  // namespace

std::shared_lock<std::shared_mutex> lockDescriptorMaking() {
  return std::shared_lock<std::shared_mutex>(spawnMutex());
}

std::unique_lock<std::shared_mutex> lockForSpawn() {
#if CRESK_HAVE_PIPE2
  // Every descriptor is close-on-exec from its creation, so there is
  // nothing to wait for, and shells start side by side.
  return {};
#else
  return std::unique_lock<std::shared_mutex>(spawnMutex());
#endif
}

Status setCloseOnExec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return Status::fromErrno("fcntl");
  if ((flags & FD_CLOEXEC) == 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
    return Status::fromErrno("fcntl");
  }
  return {};
}

void markDescriptorsCloseOnExec(int from) {
  // The open descriptors are listed where the system shows them; listing
  // costs a few entries where trying every number up to the limit (which
  // the tester raises) would cost a million calls.
  std::vector<int> open;
  {
    DirListing listing("/dev/fd");
    const char* name = nullptr;
    while (listing.next(&name)) open.push_back(std::atoi(name));
    if (listing.ok() && listing.status().ok()) {
      for (int fd : open) {
        if (fd >= from) setCloseOnExec(fd);
      }
      return;
    }
  }
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  const rlim_t end = lim.rlim_cur == RLIM_INFINITY ? 1 << 20 : lim.rlim_cur;
  for (rlim_t fd = static_cast<rlim_t>(from); fd < end; ++fd) setCloseOnExec(static_cast<int>(fd));
}

Result<Pipe> makePipe() {
  int fds[2];
#if CRESK_HAVE_PIPE2
  const bool made = pipe2(fds, O_CLOEXEC) == 0;
#else
  auto making = lockDescriptorMaking();
  const bool made = ::pipe(fds) == 0;
#endif
  if (!made) return Status::fromErrno("pipe");
  Pipe pipe;
  pipe.Read.reset(fds[0]);
  pipe.Write.reset(fds[1]);
#if !CRESK_HAVE_PIPE2
  // Close-on-exec can only fail for a descriptor that is not open.
  setCloseOnExec(fds[0]);
  setCloseOnExec(fds[1]);
#endif
  return pipe;
}

void widenPipe(int fd, size_t bytes) {
#if CRESK_HAVE_F_SETPIPE_SZ
  if (bytes <= static_cast<size_t>(INT_MAX)) fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
#else
  (void)fd;
  (void)bytes;
#endif
}

namespace {

// What a read or write that returned `n` came to.
Result<size_t> transferred(ssize_t n, const char* op) {
  if (n >= 0) return static_cast<size_t>(n);
  if (errno == EINTR) return Status::interrupted();
  return Status::fromErrno(op);
}

}  // namespace

Result<size_t> readSome(int fd, char* buf, size_t n) { return transferred(read(fd, buf, n), "read"); }

Result<size_t> writeSome(int fd, const char* buf, size_t n) {
  return transferred(write(fd, buf, n), "write");
}

Status setNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return Status::fromErrno("fcntl");
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(fd, F_SETFL, flags) != 0) return Status::fromErrno("fcntl");
  return {};
}

namespace {

// Whether `fd` is a pipe or a socket. The standard descriptors, which take
// most writes and keep their kind for the process's life, are looked at
// once each.
bool isPipeLike(int fd) {
  static std::atomic<int> standard[3] = {-1, -1, -1};
  if (fd >= 0 && fd < 3) {
    if (const int known = standard[fd].load(std::memory_order_relaxed); known >= 0) return known == 1;
  }
  struct stat st;
  const bool pipe = fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  if (fd >= 0 && fd < 3) standard[fd].store(pipe ? 1 : 0, std::memory_order_relaxed);
  return pipe;
}

}  // namespace

Status writeAll(int fd, std::string_view s) {
  // A write to a pipe or socket whose reader has stopped reading may block
  // for good, and a signal that comes just before it would not cut it
  // short. So there the wait for room comes first, in a wait that a
  // pending interrupt ends, and each write takes no more than the room a
  // ready pipe is known to have. Elsewhere the writes go in large pieces,
  // with a look at the note between two.
  const bool pipeLike = isPipeLike(fd);
  constexpr size_t kPiece = 1 << 20;
  while (!s.empty()) {
    if (interruptPending()) return Status::interrupted();
    size_t piece = std::min(s.size(), kPiece);
    if (pipeLike) {
      PollSet room;
      room.addWritable(fd);
      const Status waited = room.wait(INT64_MAX);
      if (!waited.ok()) return waited;
      piece = std::min<size_t>(piece, PIPE_BUF);
    }
    const Result<size_t> n = writeSome(fd, s.data(), piece);
    if (n.status().isInterrupted()) continue;  // the note is looked at above
    if (n.status().wouldBlock()) {
      // A non-blocking descriptor we were handed (a CI runner's pipe):
      // wait until the reader has made room.
      PollSet room;
      room.addWritable(fd);
      const Status waited = room.wait(INT64_MAX);
      if (waited.ok()) continue;
      return waited;
    }
    if (!n.ok()) return n.status();
    s.remove_prefix(*n);
  }
  return {};
}

}  // namespace cresk
