// Splitting a run over several machines, the way Bazel and other test
// runners ask for it: shard K of N runs the files whose position in the
// sorted list leaves the remainder K when divided by N.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cresk {

/// One shard of the run; the default is the whole run.
struct Shard {
  int64_t Total = 1;
  int64_t Index = 0;
};

/// Reads the values of TEST_TOTAL_SHARDS and TEST_SHARD_INDEX (nullptr when
/// unset). Both unset give the whole run. On a value that is not a
/// non-negative decimal integer, a total below 1, an index not below the
/// total, or only one of the two set, returns false and sets `err` to one
/// line naming the variable and its value.
bool parseShard(const char* total, const char* index, Shard* shard, std::string* err);

/// True when the file at `position` (from 0) of the sorted list is this shard's.
bool inShard(const Shard& shard, size_t position);

}  // namespace cresk
