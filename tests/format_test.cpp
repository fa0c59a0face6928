/*
 * Follows command results to the text a user sees: the verdict on a file, its failure report in
 * two diff styles, the progress marks and the summary line. The helpers result(), failed() and
 * marksFile() build the records, and the tests compare exact strings, spaces and colour sequences
 * included. Colour is a shared switch, so a test that compares rendered text sets it through a
 * scoped ColorSwitch first. Progress marks go straight to standard output, so writesTo() swaps
 * that descriptor for a socket and hands back what arrived.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "format.h"
#include "match.h"
#include "test_support.h"

namespace cresk {
namespace {

using Lines = std::vector<std::string>;
using testing_support::ColorSwitch;

// The defaults describe a command without an exit-code marker that ended with 0. The command's
// line number is not set here, so tests that look at hunk heads assign it themselves.
CommandResult result(std::string cmd, Lines expected, Lines actual, int64_t exitCode = 0,
                     ExitCodeType type = ExitCodeNone, int64_t value = 0) {
  CommandResult r;
  r.Command.Cmd = std::move(cmd);
  // Raw is built from the stored member because `cmd` has already been moved from.
  r.Command.Raw = "$ " + r.Command.Cmd;
  r.Command.Expected = testing_support::linesOf(expected);
  r.Command.ExitCodeType = type;
  r.Command.ExitCodeValue = value;
  r.Actual = testing_support::linesOf(actual);
  r.ExitCode = exitCode;
  return r;
}

// ---- File verdict

TEST(EvaluateFile, FileWithoutCommandsPasses) {
  TestResult t = evaluateFile("t/empty.cresk", {}, "");
  EXPECT_EQ(t.Path, "t/empty.cresk");
  EXPECT_TRUE(t.Passed);
  EXPECT_EQ(t.CommandCount, 0);
  EXPECT_TRUE(t.Failures.empty());
  EXPECT_EQ(t.Error, "");
}

TEST(EvaluateFile, ErrorTextMakesItErroredWithoutJudging) {
  // Both results would fail if they were judged.
  std::vector<CommandResult> rs{result("a", {"x"}, {"y"}, 1), result("b", {}, {}, 2)};
  TestResult t = evaluateFile("t/err.cresk", rs, "Timeout reading output");
  EXPECT_FALSE(t.Passed);
  // The count is taken over the results handed in, so it stays 2 although neither was judged.
  EXPECT_EQ(t.CommandCount, 2);
  EXPECT_TRUE(t.Failures.empty());
  EXPECT_EQ(t.Error, "Timeout reading output");
}

// Output and exit code are judged apart, so a failure can carry either flag or both. Without a
// marker the wanted code is 0, an exact marker wants its own value, and a wildcard takes a
// non-zero code such as 127. In the row "both", code 4 misses 5 and the line "a" is missing as
// well.
TEST(EvaluateFile, RecordsWhyEachCommandFailed) {
  struct Case {
    const char* name;
    CommandResult r;
    bool fails;
    bool diffShown;
    bool exitMismatch;
  };
  const Case cases[] = {
      {"all accepted", result("ok", {"a", "..."}, {"a", "b"}), false, false, false},
      {"exact code met", result("ok", {}, {}, 3, ExitCodeExact, 3), false, false, false},
      {"wildcard met", result("ok", {}, {}, 127, ExitCodeWildcard), false, false, false},
      {"exit code only", result("c", {"a"}, {"a"}, 1), true, false, true},
      {"wildcard not met", result("c", {}, {}, 0, ExitCodeWildcard), true, false, true},
      {"output only", result("c", {"a"}, {"b"}, 0), true, true, false},
      {"both", result("c", {"a"}, {}, 4, ExitCodeExact, 5), true, true, true},
  };
  for (const Case& c : cases) {
    TestResult t = evaluateFile("f", {c.r}, "");
    EXPECT_EQ(t.CommandCount, 1) << c.name;
    EXPECT_EQ(t.Passed, !c.fails) << c.name;
    // This has to be an ASSERT: Failures[0] is read below, and with an empty vector that would be
    // out of bounds.
    ASSERT_EQ(t.Failures.size(), c.fails ? 1u : 0u) << c.name;
    if (!c.fails) continue;
    const FailedCommand& f = t.Failures[0];
    EXPECT_EQ(f.ExitCodeMismatch, c.exitMismatch) << c.name;
    EXPECT_EQ(f.OutputMismatch, c.diffShown) << c.name;
    // The failure must carry the whole command result unchanged, since formatFailure() gets
    // nothing but the TestResult to render from.
    EXPECT_EQ(f.Result.Command.Expected, c.r.Command.Expected) << c.name;
    EXPECT_EQ(f.Result.Command.Cmd, c.r.Command.Cmd) << c.name;
    EXPECT_EQ(f.Result.Actual, c.r.Actual) << c.name;
    EXPECT_EQ(f.Result.ExitCode, c.r.ExitCode) << c.name;
  }
}

// Passing commands are counted but leave no record: three results give a count of 3 and two
// failures, and "second" stays ahead of "third".
TEST(EvaluateFile, KeepsFailuresInCommandOrder) {
  std::vector<CommandResult> rs{result("first", {"a"}, {"a"}), result("second", {"a"}, {"b"}),
                                result("third", {}, {}, 1)};
  TestResult t = evaluateFile("f", rs, "");
  EXPECT_FALSE(t.Passed);
  EXPECT_EQ(t.CommandCount, 3);
  ASSERT_EQ(t.Failures.size(), 2u);
  EXPECT_EQ(t.Failures[0].Result.Command.Cmd, "second");
  EXPECT_EQ(t.Failures[1].Result.Command.Cmd, "third");
}

// ---- Failure report

FailedCommand failed(CommandResult r, bool exitMismatch) {
  FailedCommand f;
  // The comparison has to come before the move on the next line, which would leave `r` without its
  // lines.
  f.OutputMismatch = !matchOutput(r.Command.Expected, r.Actual);
  f.Result = std::move(r);
  // The flag is taken from the caller and not worked out from the codes, so a test must pass one
  // that agrees with the exit codes it gave.
  f.ExitCodeMismatch = exitMismatch;
  return f;
}

// One command that fails both ways: "..." absorbs "x" and "y", which leaves "extra" as surplus,
// and exit code 2 misses the exact 0. Callers get a fresh record and may change it, as the
// context-style test does with the line number.
TestResult buildReportFile() {
  TestResult t;
  t.Path = "tests/build.cresk";
  t.CommandCount = 1;
  t.Failures.push_back(failed(result("./build.sh", {"start", "...", "end"},
                                     {"start", "x", "y", "end", "extra"}, 2, ExitCodeExact, 0),
                              true));
  return t;
}

// Lines absorbed by the ellipsis are listed beneath it in both sections, so the two stay aligned
// and the surplus line stands out by its "> ". The report ends without a newline.
TEST(FormatFailure, RendersCommandSectionsAndExitCodes) {
  ColorSwitch off(false);
  EXPECT_EQ(formatFailure(buildReportFile()),
            "FAIL tests/build.cresk\n"
            "\n"
            "  $ ./build.sh\n"
            "  expected:\n"
            "    start\n"
            "    ...\n"
            "    x\n"
            "    y\n"
            "    end\n"
            "  actual:\n"
            "    start\n"
            "    ...\n"
            "    x\n"
            "    y\n"
            "    end\n"
            "  > extra\n"
            "  expected exit code: 0\n"
            "  actual exit code: 2");
}

// Red belongs to the expected side and green to the actual side, while "$", the ellipsis and the
// lines it absorbed are dim. Matching lines stay plain, and for a surplus line the colour covers
// the marker but not the text after it.
TEST(FormatFailure, ColoursExactlyTheNamedPieces) {
  ColorSwitch on(true);
  const std::string R = "\x1b[31m", G = "\x1b[32m", D = "\x1b[2m", X = "\x1b[0m";
  const std::string body = "    start\n"
                           "    " + D + "..." + X + "\n"
                           "    " + D + "x" + X + "\n"
                           "    " + D + "y" + X + "\n"
                           "    end\n";
  EXPECT_EQ(formatFailure(buildReportFile()),
            R + "FAIL tests/build.cresk" + X + "\n" +
            "\n" +
            "  " + D + "$" + X + " ./build.sh\n" +
            R + "  expected:" + X + "\n" + body +
            G + "  actual:" + X + "\n" + body +
            G + "  > " + X + "extra\n" +
            R + "  expected exit code: 0" + X + "\n" +
            G + "  actual exit code: 2" + X);

  // For an errored file the two-space indent stays outside the red sequence, unlike the section
  // heads above, whose indent lies inside it.
  TestResult errored;
  errored.Path = "tests/slow.cresk";
  errored.Error = "Timeout reading output";
  EXPECT_EQ(formatFailure(errored),
            R + "FAIL tests/slow.cresk" + X + "\n  " + R + "Timeout reading output" + X);
}

TEST(FormatFailure, ContextStyleShowsHunksNamedByFileAndLine) {
  TestResult t = buildReportFile();
  t.Failures[0].Result.Command.Line = 4;  // its expected lines are lines 5 to 7
  {
    ColorSwitch off(false);
    // The command, its exit codes and the head stay; the sections give way
    // to the surplus line and three before it, the first two absorbed by
    // the ellipsis on line 6.
    EXPECT_EQ(formatFailure(t, DiffStyle::Context),
              "FAIL tests/build.cresk\n"
              "\n"
              "  $ ./build.sh\n"
              "  @@ tests/build.cresk:6 @@\n"
              "    x\n"
              "    y\n"
              "    end\n"
              "  + extra\n"
              "  expected exit code: 0\n"
              "  actual exit code: 2");
    // A file that errored, or a command rejected by its exit code alone,
    // reads the same in either style.
    TestResult errored;
    errored.Path = "tests/slow.cresk";
    errored.Error = "Timeout reading output";
    EXPECT_EQ(formatFailure(errored, DiffStyle::Context), formatFailure(errored));
    TestResult exitOnly;
    exitOnly.Path = "a.cresk";
    // Both line lists are empty, so the output matches and there is no hunk to draw; the exit-code
    // lines remain.
    exitOnly.Failures.push_back(failed(result("false", {}, {}, 1), true));
    EXPECT_EQ(formatFailure(exitOnly, DiffStyle::Context), formatFailure(exitOnly));
  }
  ColorSwitch on(true);
  const std::string R = "\x1b[31m", G = "\x1b[32m", D = "\x1b[2m", X = "\x1b[0m";
  TestResult changed;
  changed.Path = "c.cresk";
  changed.Failures.push_back(failed(result("echo", {"a", "b"}, {"a", "c"}), false));
  changed.Failures[0].Result.Command.Line = 1;
  EXPECT_EQ(formatFailure(changed, DiffStyle::Context),
            R + "FAIL c.cresk" + X + "\n\n  " + D + "$" + X + " echo\n" + D +
                "  @@ c.cresk:2 @@" + X + "\n    a\n" + R + "  - " + X + "b\n" + G + "  + " + X +
                "c");
}

TEST(DiffStyle, ReadFromCreskDiff) {
  const struct {
    const char* value;  // nullptr: unset
    bool valid;
    DiffStyle style;
  } cases[] = {
      {nullptr, true, DiffStyle::Sections},
      {"", true, DiffStyle::Sections},
      {"context", true, DiffStyle::Context},
      {"Context", false, DiffStyle::Sections},
      {"unified", false, DiffStyle::Sections},
  };
  for (const auto& c : cases) {
    testing_support::ScopedEnv env("CRESK_DIFF", c.value);
    // Starting from Context shows that an unset or empty variable makes the call store Sections,
    // and does not merely leave the argument alone.
    DiffStyle style = DiffStyle::Context;
    std::string err;
    EXPECT_EQ(diffStyleFromEnvironment(&style, &err), c.valid) << (c.value ? c.value : "unset");
    if (c.valid) {
      EXPECT_EQ(style, c.style);
    } else {
      // Building a string from a null pointer is not allowed; the null row is a valid one, so it
      // does not reach this branch.
      EXPECT_EQ(err, "invalid CRESK_DIFF \"" + std::string(c.value) + "\": want context");
    }
  }
}

TEST(FormatFailure, ErroredFileGivesTwoLines) {
  ColorSwitch off(false);
  TestResult t;
  t.Path = "tests/slow.cresk";
  t.Error = "Timeout reading output";
  // The command count and the recorded failure are there to be ignored: once there is an error
  // text, it alone follows the head line.
  t.CommandCount = 4;
  t.Failures.push_back(failed(result("ignored", {}, {}, 1), true));  // never shown
  EXPECT_EQ(formatFailure(t), "FAIL tests/slow.cresk\n  Timeout reading output");
}

TEST(FormatFailure, ShowsOnlyTheSectionsAFailureHas) {
  ColorSwitch off(false);
  struct Case {
    const char* name;
    FailedCommand f;
    std::string want;
  };
  // The wanted texts leave out the "FAIL" line, which the loop puts in front. A wildcard reads
  // "non-zero" and a missing marker reads 0. In the last row the first empty line matches, "p" and
  // "q" differ, and the final empty line is surplus, so it shows as a marker with its trailing
  // space.
  const Case cases[] = {
      {"exit code only, wildcard", failed(result("true", {}, {}, 0, ExitCodeWildcard), true),
       "\n  $ true\n  expected exit code: non-zero\n  actual exit code: 0"},
      {"exit code only, negative exact value",
       failed(result("x", {}, {}, 255, ExitCodeExact, -3), true),
       "\n  $ x\n  expected exit code: -3\n  actual exit code: 255"},
      {"exit code only, no marker", failed(result("x", {}, {}, 7), true),
       "\n  $ x\n  expected exit code: 0\n  actual exit code: 7"},
      {"output only, surplus actual lines", failed(result("x", {"a"}, {"a", "b"}), false),
       "\n  $ x\n  expected:\n    a\n  actual:\n    a\n  > b"},
      {"output only, missing lines", failed(result("x", {"a", "b"}, {"a"}), false),
       "\n  $ x\n  expected:\n    a\n  > b\n  actual:\n    a"},
      {"empty lines keep the marker's space and the indent",
       failed(result("x", {"", "p"}, {"", "q", ""}), false),
       "\n  $ x\n  expected:\n    \n  > p\n  actual:\n    \n  > q\n  > "},
  };
  for (const Case& c : cases) {
    TestResult t;
    t.Path = "f.cresk";
    t.Failures.push_back(c.f);
    EXPECT_EQ(formatFailure(t), "FAIL f.cresk\n" + c.want) << c.name;
  }
}

TEST(FormatFailure, SeparatesEachCommandAndShowsCmdWithoutComment) {
  ColorSwitch off(false);
  TestResult t;
  t.Path = "f.cresk";
  CommandResult commented = result("echo hi", {"ho"}, {"hi"});
  // Raw alone gets the comment, so a report that printed Raw in place of Cmd would show "# greet"
  // and fail here.
  commented.Command.Raw = "$ echo hi # greet";
  t.Failures.push_back(failed(commented, false));
  t.Failures.push_back(failed(result("false", {}, {}, 1), true));
  EXPECT_EQ(formatFailure(t),
            "FAIL f.cresk\n"
            "\n"
            "  $ echo hi\n"
            "  expected:\n"
            "  > ho\n"
            "  actual:\n"
            "  > hi\n"
            "\n"
            "  $ false\n"
            "  expected exit code: 0\n"
            "  actual exit code: 1");
}

// The lines of a failure record are views into texts that its copies share,
// so a copy reports the same after the original and its strings are gone.
TEST(FormatFailure, CopiesOutliveTheRecordTheyCameFrom) {
  ColorSwitch off(false);
  TestResult copy;
  std::string want;
  {
    // The wanted text is taken while the original is alive; the block then destroys it, so the
    // comparison below reads the copy's lines with nothing else holding them.
    TestResult t = buildReportFile();
    want = formatFailure(t);
    copy = t;
  }
  EXPECT_EQ(formatFailure(copy), want);
  // Guards against an empty agreement: two reports that had both lost their lines would also be
  // equal.
  EXPECT_NE(want.find("  > extra"), std::string::npos) << want;
}

// ---- Progress marks

TestResult marksFile(int64_t commandCount, size_t failures, std::string error = "") {
  TestResult t;
  t.CommandCount = commandCount;
  t.Error = std::move(error);
  // The number of failures is not held to the command count, so a test can ask for an inconsistent
  // file, such as one command with three failures.
  for (size_t i = 0; i < failures; ++i) t.Failures.push_back(failed(result("c", {}, {}, 1), true));
  t.Passed = t.Error.empty() && failures == 0;
  return t;
}

// Runs `f` with standard output on a packet socket and returns what each
// write sent, one element per write.
std::vector<std::string> writesTo(const std::function<void()>& f) {
  int sv[2];
  // A packet socket keeps the bounds between writes, so one recv returns one write. A pipe or
  // stream socket could join several marks into one read.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return {"socketpair failed"};
  // Text still buffered in stdio must leave before the swap, or it could end up in the socket and
  // be taken for a mark.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(sv[0], STDOUT_FILENO);
  // Nothing is read until `f` returns, so everything it writes has to fit in the socket's buffer;
  // more than that would block it.
  f();
  // Restoring standard output also drops its duplicate of sv[0]. Together with the close of sv[0]
  // below, this lets recv report the end once the packets are read; with a writing end still open
  // the loop would wait forever.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(sv[0]);
  std::vector<std::string> writes;
  char buf[256];
  // A packet longer than the buffer would be cut short; a coloured mark takes 10 bytes, well
  // within 256.
  for (ssize_t n; (n = recv(sv[1], buf, sizeof buf, 0)) > 0;) writes.emplace_back(buf, n);
  close(sv[1]);
  return writes;
}

// The marks printDots writes, joined.
std::string dotsOf(const TestResult& t) {
  std::string out;
  for (const std::string& w : writesTo([&t] { printDots(t); })) out += w;
  return out;
}

TEST(PrintDots, PassesBeforeFailuresAndOneMarkForAnError) {
  ColorSwitch off(false);
  struct Case {
    const char* name;
    TestResult t;
    std::string want;
  };
  // The number of dots is commands minus failures, but not below zero: 3 and 1 give two dots, 1
  // and 3 give none. In the last row a plain subtraction from the smallest int64 would overflow.
  const Case cases[] = {
      {"errored with many commands", marksFile(9, 0, "boom"), "F"},
      {"passed without commands", marksFile(0, 0), ""},
      {"one of three failed", marksFile(3, 1), "..F"},
      {"all passed", marksFile(4, 0), "...."},
      {"more failures than commands", marksFile(1, 3), "FFF"},
      {"negative count", marksFile(std::numeric_limits<int64_t>::min(), 1), "F"},
  };
  for (const Case& c : cases) EXPECT_EQ(dotsOf(c.t), c.want) << c.name;

  ColorSwitch on(true);
  EXPECT_EQ(dotsOf(marksFile(3, 1)), "\x1b[32m.\x1b[0m\x1b[32m.\x1b[0m\x1b[31mF\x1b[0m");
  EXPECT_EQ(dotsOf(marksFile(2, 0, "e")), "\x1b[31mF\x1b[0m");
}

// dotsOf() joins the writes and so cannot tell single marks from a batch; comparing the list shows
// that a mark and its colour sequences travel in one write.
TEST(PrintDots, WritesEachMarkOnItsOwn) {
  ColorSwitch on(true);
  const std::string pass = "\x1b[32m.\x1b[0m", fail = "\x1b[31mF\x1b[0m";
  EXPECT_EQ(writesTo([] { printDots(marksFile(3, 1)); }),
            (std::vector<std::string>{pass, pass, fail}));
  EXPECT_EQ(writesTo([] { printDots(marksFile(5, 0, "err")); }), (std::vector<std::string>{fail}));
  EXPECT_TRUE(writesTo([] { printDots(marksFile(0, 0)); }).empty());

  ColorSwitch off(false);
  EXPECT_EQ(writesTo([] { printDots(marksFile(4, 2)); }),
            (std::vector<std::string>{".", ".", "F", "F"}));
}

// ---- Summary line

TEST(FormatSummary, CountsCommandsAndErroredFiles) {
  ColorSwitch off(false);
  // Durations count nanoseconds, so a million of them make one millisecond.
  const Duration ms = 1000000;
  struct Case {
    const char* name;
    std::vector<TestResult> results;
    std::string want;
  };
  // Passed commands are summed over files that did not error: 10 plus 3 - 1 gives 12. An errored
  // file adds one to "errored" and none of its commands, so the 7 vanish. A part whose count is
  // zero is left out, and with no parts at all the text still begins with the space before "in".
  const Case cases[] = {
      {"passed and failed", {marksFile(10, 0), marksFile(3, 1)}, "12 passed, 1 failed in 5ms"},
      {"errored files counted once each",
       {marksFile(4, 0), marksFile(7, 0, "x"), marksFile(0, 0, "y")},
       "4 passed, 2 errored in 5ms"},
      {"failed per command, errored per file",
       {marksFile(2, 2), marksFile(3, 0, "setup command failed")},
       "2 failed, 1 errored in 5ms"},
      {"nothing to count", {marksFile(0, 0), marksFile(0, 0)}, " in 5ms"},
      {"no files", {}, " in 5ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatSummary(c.results, 5 * ms), c.want) << c.name;
}

TEST(FormatSummary, ShowsSecondsFromOneSecondAndMillisecondsBelow) {
  ColorSwitch off(false);
  struct Case {
    Duration elapsed;
    std::string want;
  };
  // Below one second the fraction is cut off, so 999999999 gives 999ms and not 1000ms. From one
  // second on, the value is rounded to one decimal. Negative durations count as below one second
  // and are cut towards zero, which holds for the smallest int64 too.
  const Case cases[] = {
      {0, " in 0ms"},
      {999999, " in 0ms"},
      {850000000, " in 850ms"},
      {999999999, " in 999ms"},
      {1000000000, " in 1.0s"},
      {1049999999, " in 1.0s"},
      {1250000000, " in 1.2s"},  // an exact binary tie goes to the even digit
      {2250000000, " in 2.2s"},
      {2750000000, " in 2.8s"},
      {1350000000, " in 1.4s"},  // 1.35 is a little above the tie as a double
      {1950000000, " in 1.9s"},  // and 1.95 a little below
      {2300000000, " in 2.3s"},
      {std::numeric_limits<int64_t>::max(), " in 9223372036.9s"},
      {-5000000, " in -5ms"},
      {std::numeric_limits<int64_t>::min(), " in -9223372036854ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatSummary({}, c.elapsed), c.want) << c.elapsed;

  // The ties are judged as the C library judges them.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f", 1.35);
  EXPECT_EQ(formatSummary({}, 1350000000), std::string(" in ") + buf + "s");
}

TEST(FormatSummary, ColoursEachPartButNotTheSeparators) {
  ColorSwitch on(true);
  // The first file gives 4 - 1 = 3 passed and 1 failed; the second adds one errored and nothing
  // for its command. Commas and the elapsed time stay outside the sequences.
  EXPECT_EQ(formatSummary({marksFile(4, 1), marksFile(1, 0, "e")}, 12000000),
            "\x1b[32m3 passed\x1b[0m, \x1b[31m1 failed\x1b[0m, \x1b[31m1 errored\x1b[0m in 12ms");
  EXPECT_EQ(formatSummary({}, 1000000000), " in 1.0s");
}

TEST(FormatSummary, SaturatesHugeCounts) {
  ColorSwitch off(false);
  const int64_t big = std::numeric_limits<int64_t>::max();
  // The sum of two such counts does not fit in an int64, so the total stays at the largest value
  // instead of wrapping to a negative one.
  EXPECT_EQ(formatSummary({marksFile(big, 0), marksFile(big, 0)}, 0),
            "9223372036854775807 passed in 0ms");
  // A negative command count contributes no passes, so that part disappears while the one recorded
  // failure is still counted.
  EXPECT_EQ(formatSummary({marksFile(std::numeric_limits<int64_t>::min(), 1)}, 0),
            "1 failed in 0ms");
}

}  // namespace
}  // namespace cresk
