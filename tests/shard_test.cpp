/*
 * Checks how a shard count and index, given as text, become a Shard, and how inShard then divides
 * test positions among the shards. Parsing either fills the Shard or returns false with a one-line
 * message. The division is checked by asking every shard about the same position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shard.h"

namespace cresk {
namespace {

TEST(ParseShard, AcceptsWhatTestRunnersSet) {
  struct Case {
    const char* total;
    const char* index;
    int64_t wantTotal, wantIndex;
  };
  // Two null pointers, meaning both variables are unset, give a single shard that holds
  // everything. Leading zeros do not switch to octal: "007" is 7.
  const std::vector<Case> cases = {
      {nullptr, nullptr, 1, 0}, {"1", "0", 1, 0}, {"7", "6", 7, 6},
      {"007", "03", 7, 3},      {"9223372036854775807", "9223372036854775806", INT64_MAX, INT64_MAX - 1},
  };
  for (const Case& c : cases) {
    // Neither 99 is an expected result, so a field that parseShard left unset would show.
    Shard s{99, 99};
    std::string err;
    ASSERT_TRUE(parseShard(c.total, c.index, &s, &err)) << err;
    EXPECT_EQ(s.Total, c.wantTotal);
    EXPECT_EQ(s.Index, c.wantIndex);
  }
}

TEST(ParseShard, RejectsWithOneLineNamingTheVariableAndValue) {
  struct Case {
    const char* total;
    const char* index;
    const char* err;
  };
  // An empty string is a value that is set but no number, unlike null. The index must stay below
  // the total, so 3 of 3 is refused.
  const std::vector<Case> cases = {
      {"x", "0", "invalid TEST_TOTAL_SHARDS \"x\": not a non-negative integer"},
      {"", "0", "invalid TEST_TOTAL_SHARDS \"\": not a non-negative integer"},
      {"-1", "0", "invalid TEST_TOTAL_SHARDS \"-1\": not a non-negative integer"},
      {"+2", "0", "invalid TEST_TOTAL_SHARDS \"+2\": not a non-negative integer"},
      {" 2", "0", "invalid TEST_TOTAL_SHARDS \" 2\": not a non-negative integer"},
      {"2.0", "0", "invalid TEST_TOTAL_SHARDS \"2.0\": not a non-negative integer"},
      {"9223372036854775808", "0",
       "invalid TEST_TOTAL_SHARDS \"9223372036854775808\": not a non-negative integer"},
      {"0", "0", "invalid TEST_TOTAL_SHARDS \"0\": must be at least 1"},
      {"3", "one", "invalid TEST_SHARD_INDEX \"one\": not a non-negative integer"},
      {"3", "-1", "invalid TEST_SHARD_INDEX \"-1\": not a non-negative integer"},
      {"3", "3", "invalid TEST_SHARD_INDEX \"3\": must be less than TEST_TOTAL_SHARDS (3)"},
      {"3", nullptr, "TEST_TOTAL_SHARDS is \"3\" but TEST_SHARD_INDEX is not set"},
      {nullptr, "0", "TEST_SHARD_INDEX is \"0\" but TEST_TOTAL_SHARDS is not set"},
  };
  for (const Case& c : cases) {
    Shard s{5, 4};
    std::string err;
    EXPECT_FALSE(parseShard(c.total, c.index, &s, &err));
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(s.Total, 5);  // untouched
  }
}

TEST(InShard, EveryPositionBelongsToExactlyOneShard) {
  for (int64_t total = 1; total <= 7; ++total) {
    for (size_t position = 0; position < 30; ++position) {
      int owners = 0;
      for (int64_t index = 0; index < total; ++index) {
        if (inShard(Shard{total, index}, position)) {
          ++owners;
          // The owner is the remainder: with 7 shards, position 23 belongs to shard 2.
          EXPECT_EQ(static_cast<int64_t>(position) % total, index);
        }
      }
      EXPECT_EQ(owners, 1) << total << " " << position;
    }
  }
  // Even the largest total works: 5 % INT64_MAX is 5.
  EXPECT_TRUE(inShard(Shard{INT64_MAX, 5}, 5));
}

}  // namespace
}  // namespace cresk
