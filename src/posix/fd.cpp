#include "posix/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "posix/error.h"

namespace cresk {

void Fd::reset(int fd) {
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never retried.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool makePipe(Pipe* pipe, std::string* err, int* errnum) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (errnum != nullptr) *errnum = errno;
    *err = platformError("pipe", "", errno);
    return false;
  }
  pipe->Read.reset(fds[0]);
  pipe->Write.reset(fds[1]);
  return true;
}

int64_t readSome(int fd, char* buf, size_t n) { return read(fd, buf, n); }

int64_t writeSome(int fd, const char* buf, size_t n) { return write(fd, buf, n); }

bool setNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

bool writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking descriptor we were handed (a CI runner's pipe):
        // wait until the reader has made room.
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace cresk
