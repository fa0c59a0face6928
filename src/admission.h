// How many files of a parallel run try for their descriptors and processes
// at once: all of them, until the system turns one away; from then on about
// as many as were running at that moment, probing for one more at each finish.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace cresk {

/// Shared by the tasks of one parallel run. All members are thread-safe.
class AdmissionGate {
 public:
  /// Waits until there is room for one more file to try, then counts it as
  /// running. Returns the number of finished files seen, for retryLater.
  uint64_t enter();

  /// The running file is done for good (whatever its verdict).
  void finish();

  /// The running file found the system out of resources and has given back
  /// all it held. Waits for room that some other file's end made, counts the
  /// file as running again, updates `seen` and returns true: try again.
  /// Returns false, counting the file as finished, when no other file is
  /// running and none has finished since `seen`: waiting would never end,
  /// and the file keeps its error.
  bool retryLater(uint64_t* seen);

  /// For a task that could not even be started (no thread to be had): waits
  /// until the next file finishes and returns true, or returns false at once
  /// when no file is running.
  bool waitForFinish();

 private:
  // Wakes as many waiting files as there is room for.
  void wakeForRoom();
  // With the lock held: waits for room, then counts the file as running.
  void admit(std::unique_lock<std::mutex>& lock);
  // With the lock held: counts a file as finished for good and wakes those
  // waiting for room or for a finish.
  void countFinished();

  std::mutex mutex_;
  std::condition_variable roomMade_;
  std::condition_variable finished_;
  int64_t running_ = 0;
  int64_t room_ = INT64_MAX;
  int64_t waiting_ = 0;
  uint64_t finishedCount_ = 0;
};

}  // namespace cresk
