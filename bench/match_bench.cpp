// Prints how long the block and line rules and the diff take on large and
// adversarial inputs. Usage: match_bench (no arguments).
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "match.h"

namespace {

using Lines = cresk::LineList;
using Texts = std::vector<std::string>;

// The result has to stand apart from `texts`: one caller passes a temporary, and another edits its
// texts after the call.
Lines linesOf(const Texts& texts) { return Lines(texts.begin(), texts.end()); }

// Best of a few runs, in milliseconds.
double timeMs(const std::function<bool()>& f, bool& answer) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    // Each run overwrites the answer, so the caller sees the last run's.
    answer = f();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

// The widths match the header row in main: a number of 10 characters plus " ms" fills its
// 13-character last column.
void report(const char* name, const std::function<bool()>& f) {
  bool answer = false;
  double ms = timeMs(f, answer);
  std::printf("%-58s %-6s %10.2f ms\n", name, answer ? "true" : "false", ms);
}

}  // namespace

int main() {
  std::printf("%-58s %-6s %13s\n", "case (true: accepted)", "answer", "best of 3");
  using cresk::diff;
  using cresk::matchLine;
  using cresk::matchOutput;

  // With every line the same, an expected "a" fits anywhere, which gives a search the most
  // placements to try.
  const Lines tenThousand = linesOf(Texts(10000, "a"));

  Texts fiftyEllipsesTexts;
  for (int i = 0; i < 50; ++i) {
    fiftyEllipsesTexts.push_back("...");
    fiftyEllipsesTexts.push_back("a");
  }
  // No actual line is "b", so this list is rejected however the ellipses are stretched.
  Texts impossibleEndTexts = fiftyEllipsesTexts;
  impossibleEndTexts.push_back("b");
  // An ellipsis after "b" means that comparing the last lines alone cannot settle the answer.
  Texts impossibleMiddleTexts = impossibleEndTexts;
  impossibleMiddleTexts.push_back("...");
  // "a..." accepts "a" because an inline ellipsis may stand for nothing, while "...b" needs a line
  // ending in "b" and finds none.
  Texts inlineEllipsesTexts;
  for (int i = 0; i < 50; ++i) {
    inlineEllipsesTexts.push_back("...");
    inlineEllipsesTexts.push_back("a...");
  }
  inlineEllipsesTexts.push_back("...b");
  inlineEllipsesTexts.push_back("...");
  const Lines fiftyEllipses = linesOf(fiftyEllipsesTexts);
  const Lines impossibleEnd = linesOf(impossibleEndTexts);
  const Lines impossibleMiddle = linesOf(impossibleMiddleTexts);
  const Lines inlineEllipses = linesOf(inlineEllipsesTexts);

  report("50 ellipses x 10k lines, last line impossible",
         [&] { return matchOutput(impossibleEnd, tenThousand); });
  report("50 ellipses x 10k lines, impossible line before ellipsis",
         [&] { return matchOutput(impossibleMiddle, tenThousand); });
  report("50 ellipses x 10k lines, inline ellipses, impossible",
         [&] { return matchOutput(inlineEllipses, tenThousand); });
  report("50 ellipses x 10k lines, accepted",
         [&] { return matchOutput(fiftyEllipses, tenThousand); });

  std::vector<std::string> millionTexts(1000000);
  for (size_t i = 0; i < millionTexts.size(); ++i) millionTexts[i] = "line " + std::to_string(i);
  const Lines million = linesOf(millionTexts);
  millionTexts[500000] = "...";
  const Lines millionWithGap = linesOf(millionTexts);
  report("1M expected lines = 1M actual lines", [&] { return matchOutput(million, million); });
  report("1M expected lines with one ellipsis", [&] { return matchOutput(millionWithGap, million); });
  // Here the list with "..." is the actual side, where it is plain text, so the lists differ at
  // that line.
  report("diff of 1M lines (true: has entries)", [&] { return !diff(million, millionWithGap).empty(); });

  // Both ends fit "a...b...c", so only a scan of the 8,388,608 a's shows that "b" is missing.
  const std::string bigLine = std::string(8 << 20, 'a') + "c";
  // 1,048,576 dots make 349,525 ellipses with one literal dot left over.
  const std::string dots(1 << 20, '.');
  // The line has no "b", so a plain search would compare 100,000 a's at nearly every start before
  // failing.
  const std::string periodicPattern = "x..." + std::string(100000, 'a') + "b...y";
  const std::string periodicLine = "x" + std::string(1 << 20, 'a') + "y";
  report("line rule, 8 MiB line against a...b...c", [&] { return matchLine("a...b...c", bigLine); });
  report("line rule, 1 MiB of dots as pattern", [&] { return matchLine(dots, dots); });
  report("line rule, 100 kB periodic piece in 1 MiB line",
         [&] { return matchLine(periodicPattern, periodicLine); });
  return 0;
}
