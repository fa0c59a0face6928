/*
 * These functions keep no state between calls. Callers make a deadline by adding a wait to
 * monotonicNow with saturatingAdd, and saturatingSub gives the time left. A deadline of INT64_MAX
 * therefore stays out of reach instead of wrapping into the past.
 */
#include "posix/clock.h"

#include <time.h>
#include <unistd.h>

#include <climits>

namespace cresk {

int64_t monotonicNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t wallClockSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

std::string isoUtc(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  char buf[64];
  if (gmtime_r(&t, &parts) == nullptr || strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &parts) == 0) {
    return "1970-01-01T00:00:00";
  }
  return buf;
}

std::string hostName() {
  char buf[256];
  // Cut short, the name need not end in a NUL.
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  buf[sizeof buf - 1] = '\0';
  return buf;
}

int pollMs(int64_t ns) {
  if (ns <= 0) return 0;
  // 1,500,000 ns gives 1 plus 1, so 2 ms. Rounding after the division cannot overflow, even for
  // INT64_MAX.
  const int64_t ms = ns / 1'000'000 + (ns % 1'000'000 != 0 ? 1 : 0);
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which end
  // was passed.
  return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

int64_t saturatingMul(int64_t a, int64_t b) {
  int64_t product;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a > 0) == (b > 0) ? INT64_MAX : INT64_MIN;
}

}  // namespace cresk
