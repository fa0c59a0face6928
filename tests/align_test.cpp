/*
 * Checks the line alignment behind the diff, and the hunks cut from it, in two ways: against
 * expected steps written out by hand, and against an exhaustive search on small random inputs. The
 * helpers flatten the callbacks of forEachAlignedLine and forEachHunkLine into plain lists, so
 * that a whole alignment compares in one assertion. The random test reads the callbacks directly
 * instead, because it also checks which list each reported text points into.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "align.h"
#include "match.h"
#include "naive_match.h"

namespace cresk {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries aligned(const LineList& e, const LineList& a) {
  // Owning strings, so an entry compares by content with the literals of the table and does not
  // depend on the lists the views point into.
  Entries out;
  forEachAlignedLine(e, a, [&](const AlignedLine& l) { out.emplace_back(l.Kind, l.Text); });
  return out;
}

// The hunks as text: "@N" heads a hunk at expected index N; then one
// "kind text" per step.
std::vector<std::string> hunks(const LineList& e, const LineList& a, size_t context) {
  std::vector<std::string> out;
  forEachHunkLine(e, a, context, [&](const AlignedLine& l, bool starts) {
    // The index counts from 0, so in a list made by numbers(1, n) the hunk headed "@2496" begins
    // at the line "2497".
    if (starts) out.push_back("@" + std::to_string(l.Expected));
    out.push_back(std::string(l.Kind) + " " + std::string(l.Text));
  });
  return out;
}

// Both ends are included: numbers(1, 4100) has 4100 lines, and line k stands at index k - from.
LineList numbers(int from, int to) {
  std::vector<std::string> lines;
  for (int k = from; k <= to; ++k) lines.push_back(std::to_string(k));
  return LineList(lines.begin(), lines.end());
}

struct AlignCase {
  const char* name;
  LineList expected;
  LineList actual;
  // The steps in the order they are reported. An "equal" step carries the actual line's text, as
  // "id=42" against "id=..." shows; "context" is the ellipsis itself and then each actual line it
  // absorbs.
  Entries want;
};

TEST(Align, PairsTheMostLinesAndLetsEllipsesAbsorbWhatTheyAccept) {
  const AlignCase cases[] = {
      {"a changed line: the expected, then the actual",
       {"a", "b", "c"},
       {"a", "x", "c"},
       {{"equal", "a"}, {"expected", "b"}, {"actual", "x"}, {"equal", "c"}}},
      {"an inserted line leaves the rest paired",
       {"a", "b", "c"},
       {"a", "new", "b", "c"},
       {{"equal", "a"}, {"actual", "new"}, {"equal", "b"}, {"equal", "c"}}},
      {"a missing line leaves the rest paired",
       {"a", "b", "c"},
       {"a", "c"},
       {{"equal", "a"}, {"expected", "b"}, {"equal", "c"}}},
      {"what the ellipsis accepts is not a difference, where the greedy diff's would be",
       {"...", "b", "c", "END"},
       {"b", "x", "b", "c", "end"},
       {{"context", "..."}, {"context", "b"}, {"context", "x"}, {"equal", "b"}, {"equal", "c"},
        {"expected", "END"}, {"actual", "end"}}},
      {"a trailing ellipsis takes the surplus",
       {"a", "z", "..."},
       {"a", "b", "c"},
       {{"equal", "a"}, {"expected", "z"}, {"context", "..."}, {"context", "b"}, {"context", "c"}}},
      {"an inline ellipsis pairs",
       {"id=...", "x"},
       {"id=42", "y"},
       {{"equal", "id=42"}, {"expected", "x"}, {"actual", "y"}}},
      {"no expected lines", {}, {"p"}, {{"actual", "p"}}},
      {"no actual lines", {"a", "..."}, {}, {{"expected", "a"}, {"context", "..."}}},
  };
  // In the greedy case the ellipsis takes "b" and "x", so the second "b" and "c" pair and only
  // "END" and "end" are left: two unpaired. Pairing the first "b" instead would leave "x", "b",
  // "END" and "end", four.
  for (const AlignCase& c : cases) {
    EXPECT_EQ(aligned(c.expected, c.actual), c.want) << c.name;
  }
}

TEST(Align, HunksShowThreeStepsAroundEachDifferenceAndWhereTheyStart) {
  const LineList expected = numbers(1, 5000);
  std::vector<std::string> changed;
  for (int k = 1; k <= 5000; ++k) changed.push_back(k == 2500 ? "2500x" : std::to_string(k));
  const LineList actual(changed.begin(), changed.end());
  // The changed line is at index 2499, and three steps of context before it put the hunk's start
  // at 2496.
  EXPECT_EQ(hunks(expected, actual, 3),
            (std::vector<std::string>{"@2496", "equal 2497", "equal 2498", "equal 2499",
                                      "expected 2500", "actual 2500x", "equal 2501", "equal 2502",
                                      "equal 2503"}));

  // Differences six steps apart share a hunk; seven apart, each has its own.
  const LineList e = {"a", "1", "2", "3", "4", "5", "6", "b", "7", "c"};
  const LineList close = {"A", "1", "2", "3", "4", "5", "6", "B", "7", "c"};
  // Three steps after the first difference and three before the second use up the six between
  // them, so no step is left out and no new hunk starts. The end of the lists cuts the last
  // context to two steps.
  EXPECT_EQ(hunks(e, close, 3),
            (std::vector<std::string>{"@0", "expected a", "actual A", "equal 1", "equal 2",
                                      "equal 3", "equal 4", "equal 5", "equal 6", "expected b",
                                      "actual B", "equal 7", "equal c"}));
  const LineList e2 = {"a", "1", "2", "3", "4", "5", "6", "7", "b"};
  const LineList apart = {"A", "1", "2", "3", "4", "5", "6", "7", "B"};
  // Of the seven steps between, "4" belongs to neither context. Leaving it out starts a second
  // hunk at "5", which is index 5.
  EXPECT_EQ(hunks(e2, apart, 3),
            (std::vector<std::string>{"@0", "expected a", "actual A", "equal 1", "equal 2",
                                      "equal 3", "@5", "equal 5", "equal 6", "equal 7",
                                      "expected b", "actual B"}));

  // Surplus actual lines stand after the last expected line.
  EXPECT_EQ(hunks({"a"}, {"a", "more"}, 3),
            (std::vector<std::string>{"@0", "equal a", "actual more"}));
}

TEST(Align, AMiddleTooLargeToSearchIsPairedAsTheGreedyDiffPairsIt) {
  // Nothing in common: 4,100 x 4,100 steps is past what the search keeps.
  const LineList expected = numbers(1, 4100);
  const LineList actual = numbers(10001, 14100);
  size_t steps = 0;
  size_t unpaired = 0;
  forEachAlignedLine(expected, actual, [&](const AlignedLine& l) {
    ++steps;
    if (l.Kind == "expected" || l.Kind == "actual") ++unpaired;
  });
  // 4100 expected and 4100 actual lines, each reported once and none paired, so the cheaper
  // pairing must not drop or repeat a line either.
  EXPECT_EQ(steps, 8200u);
  EXPECT_EQ(unpaired, 8200u);
}

// The fewest lines an alignment leaves unpaired, by trying every one.
size_t fewestUnpaired(const LineList& e, size_t ei, const LineList& a, size_t ai) {
  // With the expected lines used up, each actual line still left is unpaired.
  if (ei == e.size()) return a.size() - ai;
  if (e[ei] == "...") {
    // An ellipsis costs nothing itself. Each length it could absorb is tried, from no line (j ==
    // ai) to all that remain (j == a.size()).
    size_t best = SIZE_MAX;
    for (size_t j = ai; j <= a.size(); ++j) best = std::min(best, fewestUnpaired(e, ei + 1, a, j));
    return best;
  }
  // Leaving the expected line unpaired is possible even when no actual line remains, so it is the
  // starting value and the recursion always moves on.
  size_t best = fewestUnpaired(e, ei + 1, a, ai) + 1;
  if (ai < a.size()) {
    best = std::min(best, fewestUnpaired(e, ei, a, ai + 1) + 1);
    // Pairing adds nothing to the count. The branches multiply with the length of the lists, so
    // this is only usable on a handful of lines.
    if (naive::matchLine(e[ei], a[ai])) best = std::min(best, fewestUnpaired(e, ei + 1, a, ai + 1));
  }
  return best;
}

LineList randomLines(std::mt19937& rng, const std::vector<std::string>& pool, size_t maxLen) {
  // From 0 to maxLen lines, so empty lists come up too.
  std::vector<std::string> lines(rng() % (maxLen + 1));
  for (std::string& l : lines) l = pool[rng() % pool.size()];
  return LineList(lines.begin(), lines.end());
}

TEST(Align, EveryLineOnceInOrderWithTheFewestUnpaired) {
  // A fixed seed, drawn from with plain remainders, gives the same rounds on every run, so a
  // reported round number can be reproduced.
  std::mt19937 rng(28);
  // The pools are small and overlap, so one line often has several partners: "ab" fits both "a..."
  // and "...b".
  const std::vector<std::string> expPool = {"a", "b", "...", "a...", "...b", "c"};
  const std::vector<std::string> actPool = {"a", "b", "ab", "c", "ba"};
  for (int round = 0; round < 3000; ++round) {
    const LineList e = randomLines(rng, expPool, 6);
    const LineList a = randomLines(rng, actPool, 7);
    size_t nextExpected = 0;
    size_t nextActual = 0;
    size_t unpaired = 0;
    bool afterEllipsis = false;
    forEachAlignedLine(e, a, [&](const AlignedLine& l) {
      // "context" names both an ellipsis and a line it absorbed. The address of the text tells
      // them apart: an absorbed line points into the actual list, at the next line due.
      const bool ownsActual = l.Kind == "equal" || l.Kind == "actual" ||
                              (l.Kind == "context" && afterEllipsis &&
                               nextActual < a.size() && l.Text.data() == a[nextActual].data());
      if (ownsActual) {
        // A failed assertion in here leaves only this call of the lambda; the walk continues with
        // its next step.
        ASSERT_LT(nextActual, a.size());
        ASSERT_EQ(l.Text.data(), a[nextActual].data()) << "actual lines in order, each once";
        ++nextActual;
      }
      if (l.Kind == "equal") {
        ASSERT_EQ(l.Expected, nextExpected);
        // The actual line was counted just above, hence the index one back.
        ASSERT_TRUE(matchLine(e[nextExpected], a[nextActual - 1]));
        ++nextExpected;
      } else if (l.Kind == "expected" || (l.Kind == "context" && !ownsActual)) {
        ASSERT_EQ(l.Expected, nextExpected);
        ASSERT_EQ(l.Text.data(), e[nextExpected].data()) << "expected lines in order, each once";
        afterEllipsis = l.Kind == "context";
        ++nextExpected;
      }
      // Absorbed lines keep the flag set, so a run of them can follow one ellipsis; a paired or
      // unpaired line ends the run.
      if (l.Kind == "equal" || l.Kind == "expected" || l.Kind == "actual") afterEllipsis = false;
      if (l.Kind == "expected" || l.Kind == "actual") ++unpaired;
    });
    // Together with the order checks above, reaching both ends shows that no line was left out.
    ASSERT_EQ(nextExpected, e.size());
    ASSERT_EQ(nextActual, a.size());
    ASSERT_EQ(unpaired, fewestUnpaired(e, 0, a, 0)) << "round " << round;
    // The diff and the verdict must agree: no line is unpaired exactly when matchOutput accepts
    // the output.
    ASSERT_EQ(unpaired == 0, matchOutput(e, a)) << "round " << round;
  }
}

}  // namespace
}  // namespace cresk
