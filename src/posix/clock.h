// The monotonic clock, deadlines for poll(2), and int64 arithmetic that
// saturates instead of overflowing.
#pragma once

#include <cstdint>

namespace cresk {

/// Nanoseconds on the monotonic clock.
int64_t monotonicNow();

/// Milliseconds from now until `deadline`, rounded up, for poll(2): 0 once
/// it has passed, at most INT_MAX.
int msUntil(int64_t deadline);

/// `a + b`, held at the int64 range instead of overflowing.
int64_t saturatingAdd(int64_t a, int64_t b);

/// `a - b`, held at the int64 range instead of overflowing.
int64_t saturatingSub(int64_t a, int64_t b);

/// `a * b`, held at the int64 range instead of overflowing.
int64_t saturatingMul(int64_t a, int64_t b);

}  // namespace cresk
