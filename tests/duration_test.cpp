/*
 * Checks the duration parser on accepted texts, on refused texts with their exact messages, and on
 * how those messages quote odd bytes. A duration is a signed 64-bit count of nanoseconds, so many
 * cases sit right at the ends of that range. Each call returns success or failure and writes to a
 * value and an error text passed in by pointer.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "duration.h"

namespace cresk {
namespace {

// Each unit is built from the one before it, so all of them count nanoseconds and the wanted
// values below can be written as plain sums.
constexpr Duration kNs = 1;
constexpr Duration kUs = 1000 * kNs;
constexpr Duration kMs = 1000 * kUs;
constexpr Duration kS = 1000 * kMs;
constexpr Duration kM = 60 * kS;
constexpr Duration kH = 60 * kM;

TEST(ParseDuration, AcceptsTheGrammar) {
  struct Case { std::string text; Duration want; };
  // The long case reaches the top exactly: 2562047 hours, 47 minutes and 16.854775807 seconds make
  // 9223372036.854775807 seconds. The negative range goes one further, so two parts that add up to
  // that magnitude are accepted with a minus sign and refused without one.
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"00s", 0},
      {"10s", 10 * kS},
      {"1.5s", 1500 * kMs},
      {"250ms", 250 * kMs},
      {"1m30s", 90 * kS},
      {"-1.5h", -90 * kM},
      {"+5m", 5 * kM},
      {".5s", 500 * kMs},
      {"5.s", 5 * kS},
      {"1ns", 1},
      {"1us", kUs},
      {"1\xc2\xb5s", kUs},  // micro sign
      {"1\xce\xbcs", kUs},  // Greek mu
      {"1h2m3s4ms5us6ns", kH + 2 * kM + 3 * kS + 4 * kMs + 5 * kUs + 6},
      {"1s1s", 2 * kS},  // a unit may repeat
      {"0.1ns", 0},      // below a nanosecond
      {"1.000000000000000000000000001s", kS},  // digits beyond precision are consumed
      {"9223372036854775807ns", INT64_MAX},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"-9223372036854775807ns1ns", INT64_MIN},
  };
  for (const Case& c : cases) {
    // No case wants -42, so a parser that reports success without storing a result is caught.
    Duration got = -42;
    std::string err;
    EXPECT_TRUE(parseDuration(c.text, &got, &err)) << c.text << ": " << err;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(ParseDuration, RejectsWithTheMessageForEachFault) {
  struct Case { std::string text; std::string err; };
  // Only a single "0", with or without a sign, may lack a unit; "00" may not. In the last case
  // both parts are 2^63, and their sum of 2^64 would wrap to zero in an unsigned 64-bit total, so
  // the sum must be checked as it grows.
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"+", "time: invalid duration \"+\""},
      {".", "time: invalid duration \".\""},
      {".s", "time: invalid duration \".s\""},
      {"-.s", "time: invalid duration \"-.s\""},
      {"s", "time: invalid duration \"s\""},
      {" 1s", "time: invalid duration \" 1s\""},
      {"1", "time: missing unit in duration \"1\""},
      {"-10", "time: missing unit in duration \"-10\""},
      {"1.", "time: missing unit in duration \"1.\""},
      {"1s2", "time: missing unit in duration \"1s2\""},
      {"00", "time: missing unit in duration \"00\""},
      {"1x", "time: unknown unit \"x\" in duration \"1x\""},
      {"1sec", "time: unknown unit \"sec\" in duration \"1sec\""},
      {"1S", "time: unknown unit \"S\" in duration \"1S\""},
      {"1s ", "time: unknown unit \"s \" in duration \"1s \""},
      {"1h-5m", "time: unknown unit \"h-\" in duration \"1h-5m\""},  // a unit runs to the next digit
      {"2d3h", "time: unknown unit \"d\" in duration \"2d3h\""},
      // Too large for a signed 64-bit count of nanoseconds.
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"2562048h", "time: invalid duration \"2562048h\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
      {"9223372036854775807ns1ns", "time: invalid duration \"9223372036854775807ns1ns\""},
      {"9223372036854775808ns9223372036854775808ns",
       "time: invalid duration \"9223372036854775808ns9223372036854775808ns\""},
  };
  for (const Case& c : cases) {
    // The value is not compared after a refusal, so these cases do not settle what it holds then.
    Duration got = -42;
    std::string err;
    EXPECT_FALSE(parseDuration(c.text, &got, &err)) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
  }
}

TEST(ParseDuration, QuotesUnprintableBytesInMessages) {
  struct Case { std::string text; std::string err; };
  // Quotes and backslashes get a backslash, while control bytes and bytes from 0x80 up become \x
  // and two lowercase hex digits. The byte 0x7f is expected unchanged. The last text is built with
  // its length, since a plain literal would end at the zero byte.
  const Case cases[] = {
      {"1\"x", "time: unknown unit \"\\\"x\" in duration \"1\\\"x\""},
      {"a\\b", "time: invalid duration \"a\\\\b\""},
      {"\t1s", "time: invalid duration \"\\x091s\""},
      {"1s\x7f", "time: unknown unit \"s\x7f\" in duration \"1s\x7f\""},
      {"1\xc3\xa9", "time: unknown unit \"\\xc3\\xa9\" in duration \"1\\xc3\\xa9\""},
      {"\xff", "time: invalid duration \"\\xff\""},
      {std::string("1\0s", 3), "time: unknown unit \"\\x00s\" in duration \"1\\x00s\""},
  };
  for (const Case& c : cases) {
    Duration got = 0;
    std::string err;
    EXPECT_FALSE(parseDuration(c.text, &got, &err));
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
}  // namespace cresk
