/*
 * Runs the whole suite on small test files written to a scratch directory, and checks the exit
 * status and the exact text on both standard streams. Tests that cover parallel runs repeat the
 * same expectations in sequential mode where both modes must agree. Environment variables carry
 * paths into the shell commands, which leave files behind as evidence of the port they saw or of
 * having started. Time and the order of concurrent writes vary, so small helpers mask or sort them
 * before comparing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "driver.h"
#include "test_support.h"

namespace cresk {
namespace {

using testing_support::Capture;
using testing_support::ColorSwitch;
using testing_support::KeepCwd;
using testing_support::readText;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;

// One run of the driver with what it printed on each standard stream.
struct SuiteRun {
  SuiteOutcome Outcome;
  std::string Out, Err;
};

// Runs the suite with both standard streams captured.
SuiteRun runCaptured(const TestOptions& flags, const std::vector<std::string>& args) {
  // Both captures are in place before the suite starts and outlive it, so nothing printed during
  // the run is missed.
  Capture out(STDOUT_FILENO), err(STDERR_FILENO);
  SuiteRun run;
  run.Outcome = runSuite(flags, args);
  run.Out = out.text();
  run.Err = err.text();
  return run;
}

// The summary's time varies from run to run; this replaces it with "T".
std::string maskTime(std::string out) {
  // The last " in " is taken because the summary comes last; an earlier one in a failure report
  // stays as it is. Text without one is returned unchanged.
  size_t in = out.rfind(" in ");
  if (in == std::string::npos) return out;
  return out.substr(0, in) + " in T\n";
}

std::string sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  // Each piece keeps its newline, so the joined result has the form of the input. A last line
  // without a newline is dropped.
  for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start + 1));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l;
  return out;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.made()); }

  std::string read(const std::string& name) const { return readText(dir_.at(name)); }

  ScratchDir dir_{"driver-test"};
  // Colour is off for the fixture, so the expected texts hold no escape sequences.
  ColorSwitch color_{false};
};

TEST_F(DriverTest, AnInvalidTimeoutStopsTheRunBeforeAnythingElse) {
  TestOptions flags;
  flags.Timeout = "5";
  // The path leads to no test file. Had the search come before the timeout check, standard error
  // would hold the "No .cresk files found" message.
  SuiteRun run = runCaptured(flags, {dir_.at("nothing-here")});
  EXPECT_EQ(run.Outcome.Error, "time: missing unit in duration \"5\"");
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "");
}

TEST_F(DriverTest, NoTestFilesIsAnErrorOnStandardErrorOnly) {
  // The content is a valid command, but the name lacks the ending, so the file does not count.
  dir_.write("notes.txt", "$ true\n");
  TestOptions flags;
  SuiteRun run = runCaptured(flags, {dir_.path(), dir_.at("missing.txt")});
  EXPECT_EQ(run.Outcome.Error, "");
  EXPECT_EQ(run.Outcome.ExitStatus, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "No .cresk files found\n");
}

TEST_F(DriverTest, PassingRunPrintsMarksThenTheSummary) {
  // The two marks come from the two commands here; the file without commands adds no mark and no
  // count.
  dir_.write("a.cresk", "$ echo a\na\n$ true\n");
  dir_.write("b.cresk", "# no commands\n");
  TestOptions flags;
  SuiteRun run = runCaptured(flags, {dir_.path()});
  EXPECT_EQ(run.Outcome.ExitStatus, 0);
  EXPECT_EQ(maskTime(run.Out), "..\n2 passed in T\n");
  EXPECT_EQ(run.Err, "");
}

TEST_F(DriverTest, FailedAndErroredFilesAreReportedInFileOrderInBothModes) {
  dir_.write("a.cresk", "$ echo a\nb\n$ true\n");
  dir_.write("b.cresk", "@nope\n");
  dir_.write("c.cresk", "$ true\n");
  const std::string report =
      "FAIL a.cresk\n"
      "\n"
      "  $ echo a\n"
      "  expected:\n"
      "  > b\n"
      "  actual:\n"
      "  > a\n"
      "\n";
  // The marks are ".F" for each run of a.cresk, "F" for the errored b.cresk and "." for c.cresk.
  // Passes come first within a file, although its failing command ran first. The counts are 1 + 1
  // + 1 passed, 2 failed and 1 errored.
  const std::string want = ".F.FF.\n\n" + report + report +
                           "FAIL b.cresk\n"
                           "  b.cresk:1: unknown directive: @nope\n"
                           "\n"
                           "3 passed, 2 failed, 1 errored in T\n";
  KeepCwd keep;
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  for (bool parallel : {false, true}) {
    TestOptions flags;
    flags.Parallel = parallel;
    // a.cresk named twice runs twice.
    SuiteRun run = runCaptured(flags, {"a.cresk", ".", "missing.txt"});
    EXPECT_EQ(run.Outcome.ExitStatus, 1);
    EXPECT_EQ(maskTime(run.Out), want) << (parallel ? "parallel" : "sequential");
  }
}

TEST_F(DriverTest, PortsFollowFilePositionInBothModes) {
  ScopedEnv portsDir("PORTS_DIR", dir_.path().c_str());
  for (const char* name : {"a", "b", "c"}) {
    // Appending makes a file that runs twice leave two lines, one for each port it was given.
    dir_.write(std::string(name) + ".cresk", std::string("$ echo \"${PORT-none}\" >> \"$PORTS_DIR/") + name + ".port\"\n");
  }
  for (bool parallel : {false, true}) {
    TestOptions flags;
    flags.Parallel = parallel;
    // The sorted list is a, b, b, c, c, which takes 5000 to 5004 in that order whatever the order
    // of the arguments.
    flags.PortFrom = 5000;
    // b.cresk is listed twice and takes two numbers.
    runCaptured(flags, {dir_.at("c.cresk"), dir_.path(), dir_.at("b.cresk")});
    // A file listed twice may run both times at once, so its two lines
    // come in either order.
    EXPECT_EQ(read("a.port"), "5000\n");
    EXPECT_EQ(sortedLines(read("b.port")), "5001\n5002\n");
    EXPECT_EQ(sortedLines(read("c.port")), "5003\n5004\n");
    // The commands append, so the second mode needs the files gone to start from nothing.
    for (const char* name : {"a.port", "b.port", "c.port"}) unlink(dir_.at(name).c_str());
  }

  TestOptions none;
  none.PortFrom = -3;
  // The shell prints "none" only if PORT is unset, so a value inherited from the caller's
  // environment must be removed. The last run below relies on this too.
  ScopedEnv noPort("PORT", nullptr);
  runCaptured(none, {dir_.at("a.cresk")});
  EXPECT_EQ(read("a.port"), "none\n");
  unlink(dir_.at("a.port").c_str());

  TestOptions top;
  top.PortFrom = INT64_MAX;
  runCaptured(top, {dir_.at("a.cresk"), dir_.at("b.cresk")});
  EXPECT_EQ(read("a.port"), "9223372036854775807\n");
  EXPECT_EQ(read("b.port"), "none\n");  // no number is left to offer
}

TEST_F(DriverTest, ParallelFilesRunAtTheSameTime) {
  // Each file waits until all eight have started, which only happens when
  // they run at once; one after another, each gives up after ten seconds.
  std::string meeting = dir_.at("meeting");
  ASSERT_EQ(mkdir(meeting.c_str(), 0755), 0);
  ScopedEnv meetingEnv("MEETING", meeting.c_str());
  for (int i = 0; i < 8; ++i) {
    // The shell's process id names the marker, so shells alive together leave distinct ones. The
    // loop gives up after 200 waits of 0.05 seconds; printing the count then makes the test fail
    // with a mismatch instead of hanging.
    dir_.write("s" + std::to_string(i) + ".cresk",
               "$ touch \"$MEETING/$$\"; i=0; while [ $(ls \"$MEETING\" | wc -l) -lt 8 ] && [ $i -lt 200 ]; "
               "do sleep 0.05; i=$((i+1)); done; ls \"$MEETING\" | wc -l\n8\n");
  }
  TestOptions flags;
  flags.Parallel = true;
  SuiteRun run = runCaptured(flags, {dir_.path()});
  EXPECT_EQ(maskTime(run.Out), "........\n8 passed in T\n");
}

}  // namespace
}  // namespace cresk
