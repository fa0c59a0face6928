// Which files of a parallel run may start, and when: all of them at once (or
// at most CRESK_JOBS), until the system turns one away for want of
// descriptors or processes; from then on about as many as were running at
// that moment, probing for one more at each finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace cresk {

/// The admission record of one parallel run. Only the driver's own thread
/// uses it: a file waiting for room is an entry in its queue, never a
/// thread. A file counts as running from its admission until the driver
/// reports it finished or exhausted, which it does only once the file's
/// thread has ended, so the count is what holds the system's limits.
class AdmissionGate {
 public:
  /// Files 0 to `files` - 1 wait in that order; at most `limit` run at once.
  explicit AdmissionGate(size_t files, int64_t limit = INT64_MAX);

  /// The next file that may start now, counted as running; none when all
  /// files are running or done, or when there is no room.
  std::optional<size_t> admit();

  /// A running file is done for good (whatever its verdict).
  void finished();

  /// File `k`, running, found the system out of resources and has given
  /// back all it held. Returns true when it goes back to the front of the
  /// queue, the room narrowed to what is still running: another file's end
  /// will make room. Returns false when no other file is running and none
  /// has finished or gone back to the queue since `k` was admitted (what
  /// turned `k` away is gone then), so no room can come: the file is
  /// still counted as running, and the caller keeps its error and reports it
  /// finished (or runs it where it stands, needing nothing more).
  bool exhausted(size_t k);

  /// No file starts any more: those still waiting leave the queue and are
  /// returned, in order; the gate is done once the running files are.
  std::vector<size_t> close();

  /// True once every file is done for good.
  bool done() const { return left_ == 0; }

  /// Files running now.
  int64_t running() const { return running_; }

 private:
  std::deque<size_t> queue_;
  std::vector<uint64_t> admittedAt_;  // finishes counted when each file was admitted
  int64_t limit_;
  int64_t room_;
  int64_t running_ = 0;
  // Files that gave back what they held: finished, or back in the queue.
  uint64_t finishes_ = 0;
  size_t left_;
};

/// The most files a parallel run starts at once, from CRESK_JOBS: one or
/// more decimal digits worth at least 1 (a value past the int64 range is
/// held there); INT64_MAX, all at once, when it is unset or empty. False,
/// with `err` naming the variable and its value, for anything else.
bool jobsFromEnvironment(int64_t* jobs, std::string* err);

}  // namespace cresk
