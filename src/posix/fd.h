// Owned file descriptors, close-on-exec pipes, and whole writes to a
// descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "posix/error.h"

namespace cresk {

/// A file descriptor that is closed when its owner goes away.
class Fd {
 public:
  Fd() = default;
  /// Takes ownership of `fd` (-1 for none).
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  /// The descriptor number, or -1 when none is held.
  int get() const { return fd_; }
  /// True when a descriptor is held.
  bool valid() const { return fd_ >= 0; }
  /// Hands the descriptor to the caller without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes the held descriptor, if any, and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

/// The two ends of a pipe.
struct Pipe {
  Fd Read;
  Fd Write;
};

/// Held shared from the making of a descriptor that cannot be close-on-exec
/// from its creation until it is, and exclusive while a child starts, so
/// that no child inherits a descriptor in between; where every descriptor is
/// close-on-exec from its creation, lockForSpawn takes nothing.
std::shared_lock<std::shared_mutex> lockDescriptorMaking();
std::unique_lock<std::shared_mutex> lockForSpawn();

/// Makes `fd` close-on-exec.
Status setCloseOnExec(int fd);

/// Makes every open descriptor from `from` up close-on-exec: where a child
/// cannot be started with every descriptor above 2 closed, this keeps those
/// the tester inherited out of it.
void markDescriptorsCloseOnExec(int from);

/// A pipe whose ends are close-on-exec; a failure's op is "pipe".
Result<Pipe> makePipe();

/// Gives the pipe whose end is `fd` room for at least `bytes`, where the
/// system can and the user's budget for pipes allows; otherwise it keeps
/// the room it has. Whether it worked changes nothing but speed.
void widenPipe(int fd, size_t bytes);

/// One read(2) of up to `n` bytes into `buf`: the count read, 0 at the end;
/// interrupted when a signal cut it short, wouldBlock() on a non-blocking
/// descriptor with nothing to read, else a failure of "read".
Result<size_t> readSome(int fd, char* buf, size_t n);

/// One write(2) of up to `n` bytes from `buf`: the count written;
/// interrupted when a signal cut it short, wouldBlock() on a non-blocking
/// descriptor with no room, else a failure of "write".
Result<size_t> writeSome(int fd, const char* buf, size_t n);

/// Sets or clears O_NONBLOCK on `fd`.
Status setNonBlocking(int fd, bool on);

/// Writes all of `s` to `fd`, retrying short writes and EINTR, and waiting
/// for room on a pipe or socket, or on a non-blocking descriptor;
/// interrupted as soon as an interrupt is pending (between two pieces of at
/// most 1 MiB, or of PIPE_BUF bytes on a pipe or socket); a failure's op is
/// "write" (code EPIPE when nobody reads any more).
Status writeAll(int fd, std::string_view s);

}  // namespace cresk
