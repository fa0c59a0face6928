/*
 * Runs single test files through runOne and checks the returned result, the text on stderr and the
 * files left on disk. Two tests ahead of the fixture cover setup path resolution and environment
 * merging without running anything. The fixture's tests write test and setup files into a scratch
 * directory, adjust options_ or settings_, and then call run. Setup commands go first, and one
 * that is refused or times out turns the whole file into an error instead of a list of failures.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "pipeline.h"
#include "posix/file.h"
#include "posix/remove.h"
#include "test_support.h"

namespace cresk {
namespace {

using testing_support::Capture;
using testing_support::ColorSwitch;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;

TEST(SetupFilePath, ResolvesBelowTheTestFilesDirectory) {
  struct Case { std::string directive, want; };
  // The base is the directory of the test file, /work/t. "../../../../x" climbs four levels where
  // only two exist; the surplus stops at the root, which gives /x.
  const Case cases[] = {
      {"lib/init", "/work/t/lib/init"},
      {"/lib/init", "/work/t/lib/init"},  // a leading "/" is not absolute
      {"../shared/init", "/work/shared/init"},
      {"./a//b/./c", "/work/t/a/b/c"},
      {"../../../../x", "/x"},
      {"init", "/work/t/init"},
  };
  for (const Case& c : cases) EXPECT_EQ(setupFilePath("/work/t/a.cresk", c.directive), c.want) << c.directive;
}

// Precedence rises from the offered port through SetupEnv to FileEnv. B is set by both maps and
// comes out as "file"; A and C have one source each and pass through.
TEST(MergeEnv, TheFilesOwnValuesWinAndAnOfferedPortYieldsToEnv) {
  SetupGathering g;
  g.SetupEnv = {{"A", "setup"}, {"B", "setup"}};
  g.FileEnv = {{"B", "file"}, {"C", "file"}};
  using Env = std::map<std::string, std::string>;
  EXPECT_EQ(mergeEnv(g, 0), (Env{{"A", "setup"}, {"B", "file"}, {"C", "file"}}));
  // Zero or a negative port means none is offered. Comparing the whole map proves that no PORT key
  // slips in.
  EXPECT_EQ(mergeEnv(g, -5), (Env{{"A", "setup"}, {"B", "file"}, {"C", "file"}}));
  EXPECT_EQ(mergeEnv(g, 8080).at("PORT"), "8080");
  EXPECT_EQ(mergeEnv(g, INT64_MAX).at("PORT"), "9223372036854775807");

  // PORT is added to copies of g, so each source is tried against the offered port by itself.
  SetupGathering fileSetsPort = g;
  fileSetsPort.FileEnv["PORT"] = "1";
  EXPECT_EQ(mergeEnv(fileSetsPort, 8080).at("PORT"), "1");
  SetupGathering setupSetsPort = g;
  setupSetsPort.SetupEnv["PORT"] = "2";
  EXPECT_EQ(mergeEnv(setupSetsPort, 8080).at("PORT"), "2");
}

bool exists(const std::string& path) {
  // lstat does not follow links, so a dangling symbolic link still counts as existing. A failure
  // of any kind reads as "not there".
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A directory of test and setup files that doubles as the run's working
// directory, so that relative paths in results are short.
class RunOneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works with a directory
    // that was not made.
    ASSERT_TRUE(dir_.made());
    settings_.Cwd = dir_.path();
    // Nanoseconds, so ten seconds; tests about timeouts lower it before they call run.
    settings_.Timeout = 10'000'000'000;
  }

  // Takes a name relative to the scratch directory but passes the full path on; the short paths in
  // results come from settings_.Cwd. The default port 0 offers none.
  TestResult run(const std::string& rel, int64_t port = 0) { return runOne(settings_, dir_.at(rel), port); }

  ScratchDir dir_{"pipeline-test"};
  ColorSwitch color_{false};
  // Must stay declared before settings_, which is initialized from it. Tests change options_ after
  // that and count on the next run seeing the change.
  TestOptions options_;
  RunSettings settings_{.Options = options_};
};

// An error is distinct from a failed comparison: Passed is false, yet no failure is listed and no
// command is counted, even if setup commands had already run.
void expectErrored(const TestResult& r, const std::string& path, const std::string& error) {
  EXPECT_EQ(r.Path, path);
  EXPECT_FALSE(r.Passed);
  EXPECT_EQ(r.CommandCount, 0);
  EXPECT_TRUE(r.Failures.empty());
  EXPECT_EQ(r.Error, error);
}

TEST_F(RunOneTest, ErrorsBeforeTheRunnerCarryTheirOwnTexts) {
  dir_.write("bad.cresk", "# header\n\n@bogus\n$ true\n");
  dir_.write("nosetup.cresk", "@setup lib/missing\n$ true\n");
  dir_.write("badsetup.cresk", "@setup lib/bad\n$ true\n");
  dir_.write("lib/bad", "@env NOEQUALS\n");
  dir_.write("nested.cresk", "@env A=1\n@setup lib/nested\n$ true\n");
  dir_.write("lib/nested", "@env B=2\n@setup other\n$ true\n");

  TestResult missing = run("missing.cresk");
  EXPECT_EQ(missing.Path, "missing.cresk");
  EXPECT_FALSE(missing.Error.empty());
  // An unreadable file is reported with its full path, while the parse errors below use the short
  // one. Only the path is checked, not the rest of the wording.
  EXPECT_NE(missing.Error.find(dir_.at("missing.cresk")), std::string::npos) << missing.Error;

  expectErrored(run("bad.cresk"), "bad.cresk", "bad.cresk:3: unknown directive: @bogus");

  TestResult noSetup = run("nosetup.cresk");
  EXPECT_EQ(noSetup.Path, "nosetup.cresk");
  EXPECT_NE(noSetup.Error.find(dir_.at("lib/missing")), std::string::npos) << noSetup.Error;

  expectErrored(run("badsetup.cresk"), "badsetup.cresk",
                "lib/bad:1: malformed @env directive (expected KEY=VALUE): @env NOEQUALS");
  expectErrored(run("nested.cresk"), "nested.cresk", "lib/nested: @setup not allowed in setup files");
}

TEST_F(RunOneTest, PathsInResultsAreRelativeToTheRunsDirectory) {
  dir_.write("sub/t.cresk", "@setup ../lib/bad\n$ true\n");
  dir_.write("lib/bad", "@setup x\n");
  // With the run's directory moved down to sub, the test file loses its "sub/" prefix and the
  // setup file beside sub is shown with a leading "..".
  settings_.Cwd = dir_.at("sub");
  expectErrored(run("sub/t.cresk"), "t.cresk", "../lib/bad: @setup not allowed in setup files");
}

TEST_F(RunOneTest, SetupCommandsCountOnlyByTheirExitStatus) {
  // Output under a setup command is never compared; "[1]" accepts exit 1.
  dir_.write("lib/ok", "$ echo made > made.txt\nnot what it prints\n$ false\n[1]\n");
  // Reading made.txt works only because setup commands and the file's own commands share a working
  // directory.
  dir_.write("good.cresk", "@setup lib/ok\n$ cat made.txt\nmade\n");
  TestResult good = run("good.cresk");
  EXPECT_TRUE(good.Passed) << good.Error;
  // Three commands ran, but the two from lib/ok are not counted.
  EXPECT_EQ(good.CommandCount, 1);

  // The command exits 0 where "[1]" demands 1, so success is what gets refused here. The message
  // gives the actual status.
  dir_.write("lib/refused", "$ true\n[1]\n$ echo never\n");
  dir_.write("refused.cresk", "@setup lib/ok\n@setup lib/refused\n$ echo a\na\n$ echo b\nb\n");
  expectErrored(run("refused.cresk"), "refused.cresk", "setup command failed (exit 0): $ true");

  // The trailing comment is dropped from the command quoted in the error.
  dir_.write("lib/exits", "$ sh -c 'exit 3' # a comment\n");
  dir_.write("exits.cresk", "@setup /lib/exits\n$ true\n");
  expectErrored(run("exits.cresk"), "exits.cresk", "setup command failed (exit 3): $ sh -c 'exit 3'");
}

TEST_F(RunOneTest, EnvValuesAndTheOfferedPortReachTheShell) {
  dir_.write("lib/env", "@env WHO=setup\n@env FROM_SETUP=yes\n");
  dir_.write("env.cresk",
        "@env WHO=file\n@setup lib/env\n$ echo $WHO $FROM_SETUP $PORT\nfile yes 4100\n");
  // Neither file sets PORT, so the offered 4100 shows; WHO is set in both, and the test file's
  // value wins.
  TestResult env = run("env.cresk", 4100);
  EXPECT_TRUE(env.Passed) << env.Error;

  dir_.write("lib/port", "@env PORT=7\n");
  dir_.write("port.cresk", "@setup lib/port\n$ echo $PORT\n7\n");
  EXPECT_TRUE(run("port.cresk", 4100).Passed);
  dir_.write("ownport.cresk", "@env PORT=8\n$ echo $PORT\n8\n");
  EXPECT_TRUE(run("ownport.cresk", 4100).Passed);
  dir_.write("noport.cresk", "$ echo \"[${PORT-unset}]\"\n[unset]\n[0]\n");
  // A PORT inherited from the tester's own environment would be printed in place of "unset".
  ScopedEnv noPort("PORT", nullptr);
  EXPECT_TRUE(run("noport.cresk", 0).Passed);
}

TEST_F(RunOneTest, TheScratchDirectoryIsRemovedOrKept) {
  // The command fails on purpose, so its output (the directory) is kept.
  dir_.write("where.cresk", "$ echo \"$CRESK_DIR\"\n");
  TestResult removed = run("where.cresk");
  ASSERT_EQ(removed.Failures.size(), 1u) << removed.Error;
  ASSERT_EQ(removed.Failures[0].Result.Actual.size(), 1u);
  std::string scratch(removed.Failures[0].Result.Actual[0]);
  // Checks that the last path element starts with "cresk-". The search begins just after the final
  // slash and goes backwards, so it returns that same position only on a match there: for
  // "/tmp/cresk-1" both sides are 5.
  EXPECT_EQ(scratch.rfind("cresk-", scratch.rfind('/') + 1), scratch.rfind('/') + 1) << scratch;
  EXPECT_FALSE(exists(scratch));

  options_.Keep = true;
  Capture err(STDERR_FILENO);
  TestResult kept = run("where.cresk");
  std::string stderrText = err.text();
  ASSERT_EQ(kept.Failures.size(), 1u) << kept.Error;
  ASSERT_EQ(kept.Failures[0].Result.Actual.size(), 1u);
  std::string keptDir(kept.Failures[0].Result.Actual[0]);
  EXPECT_TRUE(exists(keptDir));
  EXPECT_EQ(stderrText, keptDir + "\n");
  // A kept directory outlives the run, so the test has to delete it.
  removeTree(keptDir);
}

TEST_F(RunOneTest, AFileWithoutCommandsPassesAndStillGetsAScratchDirectory) {
  dir_.write("empty.cresk", "# nothing to run\n@env A=1\n");
  options_.Keep = true;
  Capture err(STDERR_FILENO);
  TestResult r = run("empty.cresk");
  std::string kept = err.text();
  EXPECT_TRUE(r.Passed);
  EXPECT_EQ(r.CommandCount, 0);
  // No command can print the directory here, so its path is taken from stderr, minus the newline.
  ASSERT_FALSE(kept.empty());
  ASSERT_EQ(kept.back(), '\n');
  kept.pop_back();
  EXPECT_TRUE(exists(kept)) << kept;
  removeTree(kept);
}

TEST_F(RunOneTest, VerboseEchoesOwnCommandsOnlyAfterASuccessfulRun) {
  dir_.write("lib/s", "$ echo setup\n");
  dir_.write("echo.cresk", "@setup lib/s\n$ echo one # note\none\n$ false\n");
  dir_.write("slow.cresk", "$ sleep 5\n");
  dir_.write("refused.cresk", "@setup lib/r\n$ echo x\n");
  dir_.write("lib/r", "$ false\n");
  options_.Verbose = true;
  {
    Capture err(STDERR_FILENO);
    TestResult r = run("echo.cresk");
    // The failing command is echoed too, since the run itself completed. The setup command and the
    // "# note" comment are left out.
    EXPECT_EQ(err.text(), "  $ echo one\n  $ false\n");
    EXPECT_EQ(r.Failures.size(), 1u);
  }
  {
    ColorSwitch on(true);
    Capture err(STDERR_FILENO);
    run("echo.cresk");
    // Each line is dimmed and reset separately, with the newline inside the dimmed part.
    EXPECT_EQ(err.text(), "\x1b[2m  $ echo one\n\x1b[0m\x1b[2m  $ false\n\x1b[0m");
  }
  {
    // A fifth of a second, well short of the five the command sleeps.
    settings_.Timeout = 200'000'000;
    Capture err(STDERR_FILENO);
    TestResult r = run("slow.cresk");
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(r.Error, "Timeout reading output");
  }
  {
    Capture err(STDERR_FILENO);
    TestResult r = run("refused.cresk");
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(r.Error, "setup command failed (exit 1): $ false");
  }
}

// The command that was running when the time ran out is kept with the file
// its line is in: a setup command with its own setup file.
TEST_F(RunOneTest, TimedOutCommandKeepsTheFileItIsFrom) {
  dir_.write("lib/a", "$ true\n");
  dir_.write("lib/b", "$ true\n$ sleep 30\n");
  dir_.write("hangs.cresk", "@setup lib/a\n@setup lib/b\n\n$ true\n");
  dir_.write("own.cresk", "@setup lib/a\n\n$ true\n$ sleep 30\n");
  settings_.Timeout = 1'000'000'000;  // seconds for the file, for a busy machine
  struct Case {
    const char* file;
    int64_t line;
    const char* runningFile;
  };
  for (const Case& c : {Case{"hangs.cresk", 2, "lib/b"}, Case{"own.cresk", 4, ""}}) {
    TestResult r = run(c.file);
    EXPECT_EQ(r.Error, "Timeout reading output") << c.file;
    EXPECT_EQ(r.Running.Command.Cmd, "sleep 30") << c.file;
    EXPECT_EQ(r.Running.Command.Line, c.line) << c.file;
    EXPECT_EQ(r.RunningFile, c.runningFile) << c.file;
  }
}

TEST_F(RunOneTest, UpdateRewritesOnlyTheFilesOwnBlocks) {
  dir_.write("lib/s", "$ echo from setup\nstale\n");
  std::string path = dir_.write("up.cresk", "@setup lib/s\n$ echo new\nold\n");
  options_.Update = true;
  TestResult r = run("up.cresk");
  EXPECT_FALSE(r.Passed);  // the verdict is that of the run before the rewrite
  EXPECT_EQ(readFile(path)->Content, "@setup lib/s\n$ echo new\nnew\n");
  // The setup output differs from "stale" as well, yet that block is neither compared nor
  // rewritten.
  EXPECT_EQ(readFile(dir_.at("lib/s"))->Content, "$ echo from setup\nstale\n");

  // A refused setup command leaves the file alone.
  dir_.write("lib/bad", "$ false\n");
  std::string refused = dir_.write("refused.cresk", "@setup lib/bad\n$ echo new\nold\n");
  run("refused.cresk");
  EXPECT_EQ(readFile(refused)->Content, "@setup lib/bad\n$ echo new\nold\n");
}

}  // namespace
}  // namespace cresk
