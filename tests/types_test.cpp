/*
 * Checks exitCodeOK against a table of expectation type, expected value and actual code. Exact
 * needs equality, wildcard needs a nonzero code, and none needs 0. The out-of-range type 7 acts
 * like none and ignores the value, so 5 against 5 fails.
 */
#include <gtest/gtest.h>

#include "types.h"

namespace cresk {
namespace {

TEST(ExitCodeOK, AppliesEachExpectation) {
  struct Case { ExitCodeType type; int64_t value; int64_t actual; bool ok; };
  const Case cases[] = {
      {ExitCodeNone, 0, 0, true},      {ExitCodeNone, 0, 1, false},
      {ExitCodeExact, 3, 3, true},     {ExitCodeExact, 3, 0, false},
      {ExitCodeExact, 3, 4, false},    {ExitCodeExact, 0, 0, true},
      {ExitCodeExact, 0, 1, false},    {ExitCodeWildcard, 0, 0, false},
      {ExitCodeWildcard, 0, 1, true},  {ExitCodeWildcard, 0, 127, true},
      {static_cast<ExitCodeType>(7), 5, 0, true},
      {static_cast<ExitCodeType>(7), 5, 5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exitCodeOK(c.type, c.value, c.actual), c.ok)
        << "type " << c.type << " value " << c.value << " actual " << c.actual;
  }
}

}  // namespace
}  // namespace cresk
