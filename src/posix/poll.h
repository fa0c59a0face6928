// Waiting for a few descriptors at once, with a timeout in nanoseconds.
#pragma once

#include <cstdint>

#include "posix/error.h"

namespace cresk {

/// Up to kMax descriptors waited for together, each at the index add gave it.
class PollSet {
 public:
  static constexpr int kMax = 4;

  /// Adds `fd`, ready once it can be read; returns its index.
  int addReadable(int fd) { return add(fd, false); }
  /// Adds `fd`, ready once it can be written; returns its index.
  int addWritable(int fd) { return add(fd, true); }
  /// True when the descriptor at `at` (-1 for none) is ready, hung up or
  /// failed after the last wait.
  bool ready(int at) const { return at >= 0 && entries_[at].Ready; }
  /// Waits until a descriptor is ready or `ns` nanoseconds have passed (a
  /// signal may end it sooner, with nothing ready); interrupted, with
  /// nothing ready, as soon as an interrupt is pending, also one that came
  /// before the wait began; a failure's op is "poll".
  Status wait(int64_t ns);
  /// The same wait, which a pending interrupt does not cut short: for the
  /// short, bounded waits of unwinding itself (a killed shell's end).
  Status waitThroughInterrupt(int64_t ns);

 private:
  struct Entry {
    int Fd;
    bool Write;
    bool Ready;
  };
  int add(int fd, bool write) {
    entries_[count_] = {fd, write, false};
    return count_++;
  }
  Status waitFor(int64_t ns, bool interruptible);
  Entry entries_[kMax];
  int count_ = 0;
};

}  // namespace cresk
