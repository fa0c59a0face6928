// The block rule agrees with a plain depth-first search, the line rule with
// a backtracking matcher, and the diff and the alignment of CRESK_DIFF=context
// keep their promises.
#include <cstdlib>

#include "align.h"
#include "fuzz_input.h"
#include "match.h"
#include "../tests/naive_match.h"

using namespace cresk;

static void check(bool ok) {
  if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::vector<std::string> expected = in.lines();
  std::vector<std::string> actual = in.lines();
  // The naive searches are exponential: keep their inputs small.
  if (expected.size() > 8 || actual.size() > 8) return 0;
  for (const std::string& l : expected) {
    if (l.size() > 24) return 0;
  }
  for (const std::string& l : actual) {
    if (l.size() > 24) return 0;
  }

  for (const std::string& e : expected) {
    for (const std::string& a : actual) check(matchLine(e, a) == naive::matchLine(e, a));
  }
  const LineList expectedLines(expected.begin(), expected.end());
  const LineList actualLines(actual.begin(), actual.end());
  bool accepted = matchOutput(expectedLines, actualLines);
  check(accepted == naive::doMatch(expectedLines, 0, actualLines, 0));

  // An actual line that reads "..." could not be told from an ellipsis in
  // the diff's context entries; the accounting below needs them apart.
  for (const std::string& a : actual) {
    if (a == "...") return 0;
  }
  std::vector<DiffLine> d = diff(expectedLines, actualLines);
  std::vector<std::string> actualSide;
  size_t ei = 0;
  bool mismatch = false;
  for (const DiffLine& l : d) {
    bool isEllipsis = l.Kind == "context" && l.Text == "...";
    if (l.Kind == "equal" || l.Kind == "expected" || isEllipsis) {
      // Each expected line appears once, in order, as itself or its partner.
      check(ei < expected.size());
      if (isEllipsis) check(expected[ei] == "...");
      if (l.Kind == "expected") check(expected[ei] != "..." && l.Text == expected[ei]);
      if (l.Kind == "equal") check(expected[ei] != "..." && matchLine(expected[ei], l.Text));
      ++ei;
    }
    if (l.Kind == "equal" || l.Kind == "actual" || (l.Kind == "context" && !isEllipsis)) {
      actualSide.emplace_back(l.Text);
    }
    if (l.Kind == "expected" || l.Kind == "actual") mismatch = true;
    check(l.Kind == "equal" || l.Kind == "expected" || l.Kind == "actual" || l.Kind == "context");
  }
  check(ei == expected.size());
  check(actualSide == actual);
  if (!accepted) check(mismatch);

  // The alignment: every expected line once, in order, at its own index
  // (as itself or its partner), every actual line once, in order, and a
  // difference exactly when the block is rejected.
  size_t nextExpected = 0;
  std::vector<std::string> aligned;
  bool differs = false;
  forEachAlignedLine(expectedLines, actualLines, [&](const AlignedLine& l) {
    const bool isEllipsis = l.Kind == "context" && l.Text == "...";
    if (l.Kind == "equal" || l.Kind == "expected" || isEllipsis) {
      check(l.Expected == nextExpected && nextExpected < expected.size());
      if (isEllipsis) check(expected[nextExpected] == "...");
      if (l.Kind == "expected") check(expected[nextExpected] != "..." && l.Text == expected[nextExpected]);
      if (l.Kind == "equal") check(expected[nextExpected] != "..." && matchLine(expected[nextExpected], l.Text));
      ++nextExpected;
    }
    if (l.Kind == "equal" || l.Kind == "actual" || (l.Kind == "context" && !isEllipsis)) aligned.emplace_back(l.Text);
    if (l.Kind == "expected" || l.Kind == "actual") differs = true;
  });
  check(nextExpected == expected.size());
  check(aligned == actual);
  check(differs == !accepted);
  return 0;
}
