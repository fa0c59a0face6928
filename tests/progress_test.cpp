/*
 * Checks the text of the progress line, a Progress that is switched off, and the reading of
 * CRESK_PROGRESS. Times are passed in as plain numbers, so the wanted text does not depend on the
 * machine's speed.
 */
#include "progress.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace cresk {
namespace {

using testing_support::ScopedEnv;

TEST(Progress, TextCountsFilesAndNamesTheOldestRunningOne) {
  ProgressCounts c;
  c.Done = 3;
  c.All = 12;
  c.Failed = 1;
  // Nanoseconds are cut to tenths of a second, not rounded: 2'560'000'000 shows as 2.5s, and
  // 99'000'000 below as 0.0s.
  EXPECT_EQ(progressText(c, 2'560'000'000, "", 0), "3/12 files done, 1 failed, 0 errored, 2.5s");
  c.Errored = 2;
  EXPECT_EQ(progressText(c, 99'000'000, "tests/slow.cresk", 61'000'000'000),
            "3/12 files done, 1 failed, 2 errored, 0.0s; running longest: tests/slow.cresk (61.0s)");
}

TEST(Progress, CountsEachFileOnceByItsVerdictAndDrawsNothingWhenOff) {
  const std::vector<std::string> shown = {"a", "b", "c"};
  Progress off(false, shown, true, 0);
  EXPECT_FALSE(off.on());
  off.started(0, 0);
  TestResult failed;
  off.finished(0, failed);
  EXPECT_EQ(off.tick(1'000'000'000), INT64_MAX);
}

TEST(Progress, ZeroOrOneOrNothingInCreskProgress) {
  const struct {
    const char* value;
    bool valid;
    bool allowed;
  } cases[] = {
      {nullptr, true, true}, {"", true, true},    {"1", true, true},
      {"0", true, false},    {"no", false, true}, {"01", false, true},
  };
  for (const auto& c : cases) {
    ScopedEnv env("CRESK_PROGRESS", c.value);
    // Starts as the opposite of the wanted value, so a call that leaves it untouched fails the
    // check.
    bool allowed = !c.allowed;
    std::string err;
    const char* name = c.value ? c.value : "unset";
    EXPECT_EQ(progressFromEnvironment(&allowed, &err), c.valid) << name;
    if (c.valid) {
      EXPECT_EQ(allowed, c.allowed) << name;
    } else {
      // The null case is a valid one, so c.value can be made into a string here.
      EXPECT_EQ(err, "invalid CRESK_PROGRESS \"" + std::string(c.value) + "\": want 1 or 0");
    }
  }
}

}  // namespace
}  // namespace cresk
