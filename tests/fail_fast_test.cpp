/*
 * Checks how the fail-fast switch is read from two environment variables and how the line about
 * files not run is worded, the first through a table whose rows set or unset both variables.
 */
#include "fail_fast.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace cresk {
namespace {

using testing_support::ScopedEnv;

TEST(FailFast, CresksVariableDecidesOverBazelsAndOnlyOneOrZeroIsValid) {
  const struct {
    const char* cresk;  // nullptr: unset
    const char* bazel;
    bool valid;
    bool on;
    const char* err;
  } cases[] = {
      {nullptr, nullptr, true, false, ""},
      {nullptr, "1", true, true, ""},
      {nullptr, "0", true, false, ""},
      {"", "1", true, true, ""},
      {"1", nullptr, true, true, ""},
      {"0", "1", true, false, ""},
      {"1", "0", true, true, ""},
      {"1", "bogus", true, true, ""},
      {nullptr, "", true, false, ""},
      {"yes", nullptr, false, false, "invalid CRESK_FAIL_FAST \"yes\": want 1 or 0"},
      {" 1", nullptr, false, false, "invalid CRESK_FAIL_FAST \" 1\": want 1 or 0"},
      {nullptr, "true", false, false, "invalid TESTBRIDGE_TEST_RUNNER_FAIL_FAST \"true\": want 1 or 0"},
  };
  for (const auto& c : cases) {
    // The first variable decides when it holds text: in the row "1" with "bogus" the bad second
    // value raises no error.
    ScopedEnv cresk("CRESK_FAIL_FAST", c.cresk);
    ScopedEnv bazel("TESTBRIDGE_TEST_RUNNER_FAIL_FAST", c.bazel);
    // Starting from the opposite of the wanted value, a valid row passes only if the call really
    // stores its answer.
    bool on = !c.on;
    std::string err;
    const std::string name = std::string(c.cresk ? c.cresk : "unset") + "/" + (c.bazel ? c.bazel : "unset");
    EXPECT_EQ(failFastFromEnvironment(&on, &err), c.valid) << name;
    EXPECT_EQ(err, c.err) << name;
    if (c.valid) {
      EXPECT_EQ(on, c.on) << name;
    }
  }
}

TEST(FailFast, NotRunLineCountsFiles) {
  EXPECT_EQ(notRunLine(1), "Fail fast: 1 file not run\n");
  EXPECT_EQ(notRunLine(1997), "Fail fast: 1997 files not run\n");
}

}  // namespace
}  // namespace cresk
