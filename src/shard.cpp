/*
 * Turns the two shard settings into a checked Shard, then picks files by the remainder of their
 * position. parseShard returns true only with a Total of at least 1 and an Index below it, which
 * inShard relies on without checking again.
 */
#include "shard.h"

#include <string_view>

#include "decimal.h"


namespace cresk {
namespace {

// Digits only: no sign, no blanks. False on anything else, empty or beyond int64.
bool parseCount(std::string_view s, int64_t* out) {
  uint64_t value = 0;
  // The INT64_MAX limit keeps the cast below from turning negative.
  if (!parseDigits(s, INT64_MAX, &value)) return false;
  *out = static_cast<int64_t>(value);
  return true;
}

std::string invalid(std::string_view name, std::string_view value, std::string_view why) {
  return "invalid " + std::string(name) + " \"" + std::string(value) + "\": " + std::string(why);
}

}  // namespace

bool parseShard(const char* total, const char* index, Shard* shard, std::string* err) {
  if (total == nullptr && index == nullptr) {
    *shard = Shard{};
    return true;
  }
  if (total == nullptr || index == nullptr) {
    // Running everything here would run it on every machine of the split.
    const bool onlyTotal = index == nullptr;
    *err = std::string(onlyTotal ? "TEST_TOTAL_SHARDS" : "TEST_SHARD_INDEX") + " is \"" +
           (onlyTotal ? total : index) + "\" but " +
           (onlyTotal ? "TEST_SHARD_INDEX" : "TEST_TOTAL_SHARDS") + " is not set";
    return false;
  }
  // Filled apart from `*shard`, which stays untouched when a check below fails.
  Shard s;
  if (!parseCount(total, &s.Total)) {
    *err = invalid("TEST_TOTAL_SHARDS", total, "not a non-negative integer");
    return false;
  }
  // parseCount lets "0" through, and a zero Total would make inShard divide by zero.
  if (s.Total < 1) {
    *err = invalid("TEST_TOTAL_SHARDS", total, "must be at least 1");
    return false;
  }
  if (!parseCount(index, &s.Index)) {
    *err = invalid("TEST_SHARD_INDEX", index, "not a non-negative integer");
    return false;
  }
  if (s.Index >= s.Total) {
    *err = invalid("TEST_SHARD_INDEX", index,
                   "must be less than TEST_TOTAL_SHARDS (" + std::to_string(s.Total) + ")");
    return false;
  }
  *shard = s;
  return true;
}

bool inShard(const Shard& shard, size_t position) {
  // With Total 3 and Index 1, positions 1, 4 and 7 match.
  return static_cast<int64_t>(position % static_cast<uint64_t>(shard.Total)) == shard.Index;
}

}  // namespace cresk
