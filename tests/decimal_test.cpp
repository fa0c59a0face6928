/*
 * Tables of literal inputs drive two decimal readers. One consumes the leading digits of a text
 * and reports length, value and overflow; the other takes a whole text or refuses it. Both receive
 * their limit as an argument, so the cases sit at the limit and one above it.
 */
#include "decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace cresk {
namespace {

constexpr uint64_t kInt64Max = INT64_MAX;

TEST(ReadDigits, ReadsTheLeadingRunAndHoldsALargerValueAtTheLimit) {
  struct Case {
    std::string text;
    uint64_t limit;
    Digits want;
  };
  const Case cases[] = {
      {"", kInt64Max, {0, 0, false}},
      {"x1", kInt64Max, {0, 0, false}},
      {"-1", kInt64Max, {0, 0, false}},
      {"0", kInt64Max, {1, 0, false}},
      {"007_", kInt64Max, {3, 7, false}},
      {"42__", kInt64Max, {2, 42, false}},
      {"9223372036854775807", kInt64Max, {19, kInt64Max, false}},
      // Past the limit every digit is still read: what follows is not a digit.
      {"9223372036854775808", kInt64Max, {19, kInt64Max, true}},
      {"99999999999999999999999999_1", kInt64Max, {26, kInt64Max, true}},
      {"9223372036854775808", uint64_t{1} << 63, {19, uint64_t{1} << 63, false}},
      {"9223372036854775809", uint64_t{1} << 63, {19, uint64_t{1} << 63, true}},
      {"18446744073709551615", UINT64_MAX, {20, UINT64_MAX, false}},
      {"18446744073709551616", UINT64_MAX, {20, UINT64_MAX, true}},
      {"10", 9, {2, 9, true}},
      {"5", 3, {1, 3, true}},
      {"3", 3, {1, 3, false}},
  };
  for (const Case& c : cases) {
    // Length counts digits read, not digits that fit: "10" with limit 9 gives length 2, value 9
    // and the overflow flag.
    const Digits got = readDigits(c.text, c.limit);
    EXPECT_EQ(got.Length, c.want.Length) << c.text;
    EXPECT_EQ(got.Value, c.want.Value) << c.text;
    EXPECT_EQ(got.Overflow, c.want.Overflow) << c.text;
  }
}

TEST(ParseDigits, AcceptsOnlyDigitsWithinTheLimit) {
  uint64_t v = 99;
  EXPECT_TRUE(parseDigits("0", kInt64Max, &v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(parseDigits("9223372036854775807", kInt64Max, &v));
  EXPECT_EQ(v, kInt64Max);
  for (const char* bad : {"", "+1", " 1", "1 ", "1x", "9223372036854775808"}) {
    // Reset before each refusal, so the check below proves that a failed parse leaves the output
    // untouched.
    v = 5;
    EXPECT_FALSE(parseDigits(bad, kInt64Max, &v)) << bad;
    EXPECT_EQ(v, 5u) << bad;
  }
}

}  // namespace
}  // namespace cresk
