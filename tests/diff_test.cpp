/*
 * Checks the line diff behind failure reports in three ways: exact results for small cases,
 * general properties on random lists, and behaviour at a million lines. An entry of the result has
 * a kind (equal, expected, actual or context) and a text, and their order matters in all the
 * tests. The random test also ties the diff to the matcher: when the matcher rejects two lists,
 * the diff must show a mismatch.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "match.h"

namespace cresk {
namespace {

using Lines = LineList;  // of static text
using Entries = std::vector<std::pair<std::string, std::string>>;

// Copies kind and text into string pairs, so a whole diff compares with one equality and a failing
// case prints readable values.
Entries entries(const std::vector<DiffLine>& d) {
  Entries out;
  for (const DiffLine& l : d) out.emplace_back(l.Kind, l.Text);
  return out;
}

struct DiffCase {
  const char* name;
  Lines expected;
  Lines actual;
  Entries want;
};

// Greedy means that a mismatch uses up one line on both sides. With a, b, c against a, c, the b is
// paired with the actual c, so the expected c finds nothing left and is reported as missing
// although the actual output had one. A whole-line ellipsis instead absorbs actual lines until one
// matches the expected line after it.
TEST(Diff, ProducesTheGreedyPairing) {
  const DiffCase cases[] = {
      {"ellipsis absorbs up to the next expected line",
       {"start", "...", "end"},
       {"start", "x", "y", "end", "extra"},
       {{"equal", "start"}, {"context", "..."}, {"context", "x"}, {"context", "y"},
        {"equal", "end"}, {"actual", "extra"}}},
      {"pairs by position, no best alignment",
       {"a", "b", "c"},
       {"a", "c"},
       {{"equal", "a"}, {"expected", "b"}, {"actual", "c"}, {"expected", "c"}}},
      {"ellipsis with nothing to stop it",
       {"...", "end"},
       {"a", "b"},
       {{"context", "..."}, {"context", "a"}, {"context", "b"}, {"expected", "end"}}},
      {"trailing ellipsis after a mismatch, and an inline ellipsis",
       {"id=...", "x", "..."},
       {"id=42", "y", "z"},
       {{"equal", "id=42"}, {"expected", "x"}, {"actual", "y"}, {"context", "..."},
        {"context", "z"}}},
      {"no expected lines", {}, {"p", "q"}, {{"actual", "p"}, {"actual", "q"}}},
      {"no actual lines",
       {"a", "...", "b", "..."},
       {},
       {{"expected", "a"}, {"context", "..."}, {"expected", "b"}, {"context", "..."}}},
      {"both empty", {}, {}, {}},
      {"two ellipsis lines in a row: the second absorbs",
       {"...", "...", "z"},
       {"x", "y", "z"},
       {{"context", "..."}, {"context", "..."}, {"context", "x"}, {"context", "y"},
        {"equal", "z"}}},
      {"trailing ellipsis ends the pass",
       {"a", "..."},
       {"b", "c", "d"},
       {{"expected", "a"}, {"actual", "b"}, {"context", "..."}, {"context", "c"},
        {"context", "d"}}},
      {"trailing ellipsis with nothing left", {"a", "..."}, {"b"},
       {{"expected", "a"}, {"actual", "b"}, {"context", "..."}}},
      {"inline ellipsis rejected shows the pattern",
       {"v...!", "w"},
       {"v1?", "w"},
       {{"expected", "v...!"}, {"actual", "v1?"}, {"equal", "w"}}},
      {"trailing space and carriage return differ",
       {"a", "b"},
       {"a ", "b\r"},
       {{"expected", "a"}, {"actual", "a "}, {"expected", "b"}, {"actual", "b\r"}}},
      {"the stopping line is paired again by the next step",
       {"...", "a...", "b"},
       {"x", "ay", "c"},
       {{"context", "..."}, {"context", "x"}, {"equal", "ay"}, {"expected", "b"},
        {"actual", "c"}}},
      {"an ellipsis before an inline-ellipsis line stops at its first match",
       {"...", "...z", "end"},
       {"a", "z", "zz", "end"},
       {{"context", "..."}, {"context", "a"}, {"equal", "z"}, {"expected", "end"},
        {"actual", "zz"}, {"actual", "end"}}},
  };
  for (const DiffCase& c : cases) {
    EXPECT_EQ(entries(diff(c.expected, c.actual)), c.want) << c.name;
  }
}

// What the failure report counts on, over many small lists.
TEST(Diff, KeepsItsPropertiesOnRandomLists) {
  // The fixed seed makes the same lists come up in each run, so a failure can be repeated.
  std::mt19937 rng(3);
  const Lines expPool{"a", "b", "...", "a...", "...b", ""};
  const Lines actPool{"a", "b", "ab", "ba", ""};
  auto pick = [&](const Lines& pool) {
    // The length is 0 to 6, so empty lists are tried on either side too.
    std::vector<std::string_view> out(rng() % 7);
    for (std::string_view& s : out) s = pool[rng() % pool.size()];
    return Lines(out.begin(), out.end());
  };
  for (int i = 0; i < 20000; ++i) {
    const Lines e = pick(expPool);
    const Lines a = pick(actPool);
    const std::vector<DiffLine> d = diff(e, a);

    size_t ellipses = 0;
    size_t ordinary = 0;
    // Only a line that is exactly "..." absorbs lines. Patterns such as "a..." count as ordinary,
    // since they pair with one actual line.
    for (std::string_view line : e) (line == "..." ? ellipses : ordinary)++;
    size_t dots = 0, expectedOrEqual = 0, mismatches = 0;
    std::vector<std::string_view> actualSeen;
    for (const DiffLine& l : d) {
      if (l.Kind == "context" && l.Text == "...") {
        ++dots;
        continue;  // an actual "..." absorbed by an ellipsis is told apart below
      }
      if (l.Kind == "expected" || l.Kind == "equal") ++expectedOrEqual;
      if (l.Kind == "expected" || l.Kind == "actual") ++mismatches;
      // An equal entry carries the actual text, not the pattern: "id=..." against "id=42" yields
      // "id=42". Equal, actual and absorbed context entries together must therefore rebuild the
      // actual list.
      if (l.Kind != "expected") actualSeen.push_back(l.Text);
    }
    // The pools hold no actual "..." line, so each ("context", "...") is an
    // ellipsis line of its own.
    ASSERT_EQ(dots, ellipses);
    ASSERT_EQ(expectedOrEqual, ordinary);
    ASSERT_EQ(Lines(actualSeen.begin(), actualSeen.end()), a) << "every actual line once, in order";
    // Checked for rejected lists only; the test asks nothing about mismatches in accepted ones.
    if (!matchOutput(e, a)) {
      ASSERT_GT(mismatches, 0u) << "a rejected block shows where it differs";
    }
  }
}

TEST(Diff, HandlesAMillionLinesWithoutRecursion) {
  const size_t n = 1000000;
  std::vector<std::string_view> same(n, "same");
  const Lines expected(same.begin(), same.end());
  // Changed after the expected list was built, so the two lists differ in their last line alone.
  // That gives n - 1 equal entries and then one expected and one actual, n + 1 in all.
  same.back() = "other";
  const Lines actual(same.begin(), same.end());
  const std::vector<DiffLine> d = diff(expected, actual);
  ASSERT_EQ(d.size(), n + 1);
  EXPECT_EQ(d[n - 2].Kind, "equal");
  EXPECT_EQ(d[n - 1].Kind, "expected");
  EXPECT_EQ(d[n].Kind, "actual");
  EXPECT_EQ(d[n].Text, "other");

  const Lines ellipsisFirst{"...", "never"};
  const std::vector<DiffLine> absorbed = diff(ellipsisFirst, actual);
  // One entry for the ellipsis, n for the absorbed lines and one for "never", which no actual line
  // matches.
  ASSERT_EQ(absorbed.size(), n + 2);
  EXPECT_EQ(absorbed.back().Kind, "expected");
}

}  // namespace
}  // namespace cresk
