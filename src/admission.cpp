#include "admission.h"

#include <algorithm>

namespace cresk {

void AdmissionGate::wakeForRoom() {
  // One by one: waking every waiting file at each finish would have
  // thousands of threads check for the room of one.
  const int64_t wake = std::min(room_ - running_, waiting_);
  for (int64_t i = 0; i < wake; ++i) roomMade_.notify_one();
}

void AdmissionGate::admit(std::unique_lock<std::mutex>& lock) {
  ++waiting_;
  roomMade_.wait(lock, [this] { return running_ < room_; });
  --waiting_;
  ++running_;
}

void AdmissionGate::countFinished() {
  ++finishedCount_;
  wakeForRoom();
  finished_.notify_all();
}

uint64_t AdmissionGate::enter() {
  std::unique_lock<std::mutex> lock(mutex_);
  admit(lock);
  return finishedCount_;
}

void AdmissionGate::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  --running_;
  // Probe for one more than before: what turned a file away may have been
  // passing.
  if (room_ < INT64_MAX) ++room_;
  countFinished();
}

bool AdmissionGate::retryLater(uint64_t* seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  --running_;
  if (running_ == 0 && finishedCount_ == *seen) {
    countFinished();
    return false;
  }
  // As many as hold their share now is what the system has room for.
  room_ = std::max<int64_t>(running_, 1);
  admit(lock);
  *seen = finishedCount_;
  return true;
}

bool AdmissionGate::waitForFinish() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (running_ == 0) return false;
  const uint64_t seen = finishedCount_;
  finished_.wait(lock, [this, seen] { return finishedCount_ != seen; });
  return true;
}

}  // namespace cresk
