// The monotonic and the wall clock, the machine's name, timeouts for poll(2), and int64 arithmetic that
// saturates instead of overflowing.
#pragma once

#include <cstdint>
#include <string>

namespace cresk {

/// Nanoseconds on the monotonic clock.
int64_t monotonicNow();

/// Seconds since 1970-01-01 00:00:00 UTC on the system's clock.
int64_t wallClockSeconds();

/// Such a moment as ISO 8601 in UTC without a zone suffix, as JUnit's
/// timestamps are written: "2024-05-01T12:34:56".
std::string isoUtc(int64_t seconds);

/// This machine's name; "localhost" when it cannot be told.
std::string hostName();

/// A wait of `ns` nanoseconds in poll(2)'s whole milliseconds: rounded up,
/// so that a short rest cannot turn into a loop of waits that end at once;
/// 0 for none or less, at most INT_MAX.
int pollMs(int64_t ns);

/// `a + b`, held at the int64 range instead of overflowing.
int64_t saturatingAdd(int64_t a, int64_t b);

/// `a - b`, held at the int64 range instead of overflowing.
int64_t saturatingSub(int64_t a, int64_t b);

/// `a * b`, held at the int64 range instead of overflowing.
int64_t saturatingMul(int64_t a, int64_t b);

}  // namespace cresk
