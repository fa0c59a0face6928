/*
 * Checks how a size text such as "5M" becomes a byte count and how CRESK_MAX_OUTPUT replaces the
 * 1G default. A cap carries both the number and the text as written, so each success is checked on
 * both. ScopedEnv gives every block its own setting of the variable.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "output_cap.h"
#include "test_support.h"

namespace cresk {
namespace {

using testing_support::ScopedEnv;

TEST(OutputCap, ReadsBytesWithAnOptionalBinarySuffix) {
  struct Case {
    const char* text;
    int64_t bytes;
  };
  // The largest G value is 8589934591, which is 2^33 - 1: times 2^30 it still fits in int64_t. One
  // more gives 2^63, just past INT64_MAX, so 8589934592G is among the refused texts.
  const Case good[] = {
      {"1", 1},         {"4096", 4096},  {"2K", 2048},        {"3M", 3 << 20},
      {"1G", 1 << 30},  {"0010K", 10240}, {"8589934591G", INT64_MAX / (1 << 30) * (1 << 30)},
      {"9223372036854775807", INT64_MAX},
  };
  for (const Case& c : good) {
    OutputCap cap;
    ASSERT_TRUE(parseOutputCap(c.text, &cap)) << c.text;
    EXPECT_EQ(cap.Bytes, c.bytes) << c.text;
    EXPECT_EQ(cap.Text, c.text);
  }
  for (const char* bad : {"", "0", "0K", "K", "1k", "1m", "1KB", "1T", "-1", "+1", " 1", "1 ",
                          "1.5M", "0x10", "8589934592G", "9223372036854775808"}) {
    OutputCap cap;
    EXPECT_FALSE(parseOutputCap(bad, &cap)) << bad;
    // A refused text leaves the cap at its initial 1 GiB.
    EXPECT_EQ(cap.Bytes, int64_t{1} << 30) << bad;
  }
}

TEST(OutputCap, ComesFromTheEnvironmentWithOneGigabyteByDefault) {
  OutputCap cap;
  std::string err;
  {
    ScopedEnv unset("CRESK_MAX_OUTPUT", nullptr);
    ASSERT_TRUE(outputCapFromEnvironment(&cap, &err));
    EXPECT_EQ(cap.Bytes, int64_t{1} << 30);
    EXPECT_EQ(cap.Text, "1G");
  }
  {
    ScopedEnv empty("CRESK_MAX_OUTPUT", "");
    ASSERT_TRUE(outputCapFromEnvironment(&cap, &err));
    EXPECT_EQ(cap.Text, "1G");
  }
  {
    ScopedEnv set("CRESK_MAX_OUTPUT", "5M");
    // The cap still holds 1G from the block before, so success must overwrite both fields.
    ASSERT_TRUE(outputCapFromEnvironment(&cap, &err));
    EXPECT_EQ(cap.Bytes, 5 << 20);
    EXPECT_EQ(cap.Text, "5M");
  }
  {
    ScopedEnv bad("CRESK_MAX_OUTPUT", "lots");
    EXPECT_FALSE(outputCapFromEnvironment(&cap, &err));
    EXPECT_EQ(err,
              "invalid CRESK_MAX_OUTPUT \"lots\": want a number of bytes above 0 with an optional "
              "K, M or G suffix");
  }
}

}  // namespace
}  // namespace cresk
