#include "admission.h"

#include <algorithm>
#include <cstdlib>

#include "decimal.h"

namespace cresk {

AdmissionGate::AdmissionGate(size_t files, int64_t limit)
    : admittedAt_(files), limit_(std::max<int64_t>(limit, 1)), room_(limit_), left_(files) {
  for (size_t k = 0; k < files; ++k) queue_.push_back(k);
}

std::optional<size_t> AdmissionGate::admit() {
  if (queue_.empty() || running_ >= room_) return std::nullopt;
  const size_t k = queue_.front();
  queue_.pop_front();
  ++running_;
  admittedAt_[k] = finishes_;
  return k;
}

void AdmissionGate::finished() {
  --running_;
  --left_;
  ++finishes_;
  // Probe for one more than before: what turned a file away may have been
  // passing.
  if (room_ < limit_) ++room_;
}

std::vector<size_t> AdmissionGate::close() {
  std::vector<size_t> waiting(queue_.begin(), queue_.end());
  queue_.clear();
  left_ -= waiting.size();
  return waiting;
}

bool AdmissionGate::exhausted(size_t k) {
  if (running_ == 1 && finishes_ == admittedAt_[k]) return false;
  --running_;
  // Its share given back may be what turned away a file started before.
  ++finishes_;
  // As many as hold their share now is what the system has room for.
  room_ = std::max<int64_t>(running_, 1);
  queue_.push_front(k);
  return true;
}

bool jobsFromEnvironment(int64_t* jobs, std::string* err) {
  *jobs = INT64_MAX;
  const char* value = std::getenv("CRESK_JOBS");
  if (value == nullptr || *value == '\0') return true;
  const std::string_view text(value);
  const Digits d = readDigits(text, INT64_MAX);
  if (d.Length == text.size() && d.Value > 0) {
    *jobs = static_cast<int64_t>(d.Value);
    return true;
  }
  *err = "invalid CRESK_JOBS \"" + std::string(text) + "\": want a number of files above 0";
  return false;
}

}  // namespace cresk
