#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "color.h"
#include "fs.h"
#include "pipeline.h"

namespace cresk {
namespace {

TEST(SetupFilePath, ResolvesBelowTheTestFilesDirectory) {
  struct Case { std::string directive, want; };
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

TEST(MergeEnv, TheFilesOwnValuesWinAndAnOfferedPortYieldsToEnv) {
  SetupGathering g;
  g.SetupEnv = {{"A", "setup"}, {"B", "setup"}};
  g.FileEnv = {{"B", "file"}, {"C", "file"}};
  using Env = std::map<std::string, std::string>;
  EXPECT_EQ(mergeEnv(g, 0), (Env{{"A", "setup"}, {"B", "file"}, {"C", "file"}}));
  EXPECT_EQ(mergeEnv(g, -5), (Env{{"A", "setup"}, {"B", "file"}, {"C", "file"}}));
  EXPECT_EQ(mergeEnv(g, 8080).at("PORT"), "8080");
  EXPECT_EQ(mergeEnv(g, INT64_MAX).at("PORT"), "9223372036854775807");

  SetupGathering fileSetsPort = g;
  fileSetsPort.FileEnv["PORT"] = "1";
  EXPECT_EQ(mergeEnv(fileSetsPort, 8080).at("PORT"), "1");
  SetupGathering setupSetsPort = g;
  setupSetsPort.SetupEnv["PORT"] = "2";
  EXPECT_EQ(mergeEnv(setupSetsPort, 8080).at("PORT"), "2");
}

// Captures what is written to one standard stream's descriptor.
class Capture {
 public:
  explicit Capture(int fd) : fd_(fd) {
    char templ[] = "/tmp/capture-XXXXXX";
    file_ = mkstemp(templ);
    unlink(templ);
    saved_ = dup(fd_);
    dup2(file_, fd_);
  }
  ~Capture() { restore(); }

  std::string text() {
    restore();
    std::string out;
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

  int fd_;
  int file_ = -1;
  int saved_ = -1;
};

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A directory of test and setup files that doubles as the run's working
// directory, so that relative paths in results are short.
class RunOneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/pipeline-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    settings_.Cwd = dir_;
    settings_.Timeout = 10'000'000'000;
    savedColor_ = colorEnabled;
    colorEnabled = false;
  }
  void TearDown() override {
    colorEnabled = savedColor_;
    removeTree(dir_);
  }

  std::string write(const std::string& rel, const std::string& content) {
    std::string path = dir_ + "/" + rel;
    std::string parent = path.substr(0, path.rfind('/'));
    std::string mk = "mkdir -p '" + parent + "'";
    EXPECT_EQ(system(mk.c_str()), 0);
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    return path;
  }

  TestResult run(const std::string& rel, int64_t port = 0) { return runOne(settings_, dir_ + "/" + rel, port); }

  std::string dir_;
  RunSettings settings_;
  bool savedColor_ = false;
};

void expectErrored(const TestResult& r, const std::string& path, const std::string& error) {
  EXPECT_EQ(r.Path, path);
  EXPECT_FALSE(r.Passed);
  EXPECT_EQ(r.CommandCount, 0);
  EXPECT_TRUE(r.Failures.empty());
  EXPECT_EQ(r.Error, error);
}

TEST_F(RunOneTest, ErrorsBeforeTheRunnerCarryTheirOwnTexts) {
  write("bad.cresk", "# header\n\n@bogus\n$ true\n");
  write("nosetup.cresk", "@setup lib/missing\n$ true\n");
  write("badsetup.cresk", "@setup lib/bad\n$ true\n");
  write("lib/bad", "@env NOEQUALS\n");
  write("nested.cresk", "@env A=1\n@setup lib/nested\n$ true\n");
  write("lib/nested", "@env B=2\n@setup other\n$ true\n");

  TestResult missing = run("missing.cresk");
  EXPECT_EQ(missing.Path, "missing.cresk");
  EXPECT_FALSE(missing.Error.empty());
  EXPECT_NE(missing.Error.find(dir_ + "/missing.cresk"), std::string::npos) << missing.Error;

  expectErrored(run("bad.cresk"), "bad.cresk", "bad.cresk:3: unknown directive: @bogus");

  TestResult noSetup = run("nosetup.cresk");
  EXPECT_EQ(noSetup.Path, "nosetup.cresk");
  EXPECT_NE(noSetup.Error.find(dir_ + "/lib/missing"), std::string::npos) << noSetup.Error;

  expectErrored(run("badsetup.cresk"), "badsetup.cresk",
                "lib/bad:1: malformed @env directive (expected KEY=VALUE): @env NOEQUALS");
  expectErrored(run("nested.cresk"), "nested.cresk", "lib/nested: @setup not allowed in setup files");
}

TEST_F(RunOneTest, PathsInResultsAreRelativeToTheRunsDirectory) {
  write("sub/t.cresk", "@setup ../lib/bad\n$ true\n");
  write("lib/bad", "@setup x\n");
  settings_.Cwd = dir_ + "/sub";
  expectErrored(run("sub/t.cresk"), "t.cresk", "../lib/bad: @setup not allowed in setup files");
}

TEST_F(RunOneTest, SetupCommandsCountOnlyByTheirExitStatus) {
  // Output under a setup command is never compared; "[1]" accepts exit 1.
  write("lib/ok", "$ echo made > made.txt\nnot what it prints\n$ false\n[1]\n");
  write("good.cresk", "@setup lib/ok\n$ cat made.txt\nmade\n");
  TestResult good = run("good.cresk");
  EXPECT_TRUE(good.Passed) << good.Error;
  EXPECT_EQ(good.CommandCount, 1);

  write("lib/refused", "$ true\n[1]\n$ echo never\n");
  write("refused.cresk", "@setup lib/ok\n@setup lib/refused\n$ echo a\na\n$ echo b\nb\n");
  expectErrored(run("refused.cresk"), "refused.cresk", "setup command failed (exit 0): $ true");

  write("lib/exits", "$ sh -c 'exit 3' # a comment\n");
  write("exits.cresk", "@setup /lib/exits\n$ true\n");
  expectErrored(run("exits.cresk"), "exits.cresk", "setup command failed (exit 3): $ sh -c 'exit 3'");
}

TEST_F(RunOneTest, EnvValuesAndTheOfferedPortReachTheShell) {
  write("lib/env", "@env WHO=setup\n@env FROM_SETUP=yes\n");
  write("env.cresk",
        "@env WHO=file\n@setup lib/env\n$ echo $WHO $FROM_SETUP $PORT\nfile yes 4100\n");
  TestResult env = run("env.cresk", 4100);
  EXPECT_TRUE(env.Passed) << env.Error;

  write("lib/port", "@env PORT=7\n");
  write("port.cresk", "@setup lib/port\n$ echo $PORT\n7\n");
  EXPECT_TRUE(run("port.cresk", 4100).Passed);
  write("ownport.cresk", "@env PORT=8\n$ echo $PORT\n8\n");
  EXPECT_TRUE(run("ownport.cresk", 4100).Passed);
  write("noport.cresk", "$ echo \"[${PORT-unset}]\"\n[unset]\n[0]\n");
  unsetenv("PORT");
  EXPECT_TRUE(run("noport.cresk", 0).Passed);
}

TEST_F(RunOneTest, TheScratchDirectoryIsRemovedOrKept) {
  // The command fails on purpose, so its output (the directory) is kept.
  write("where.cresk", "$ echo \"$CRESK_DIR\"\n");
  TestResult removed = run("where.cresk");
  ASSERT_EQ(removed.Failures.size(), 1u) << removed.Error;
  std::string scratch = removed.Failures[0].Result.Actual.at(0);
  EXPECT_EQ(scratch.rfind("cresk-", scratch.rfind('/') + 1), scratch.rfind('/') + 1) << scratch;
  EXPECT_FALSE(exists(scratch));

  settings_.Keep = true;
  Capture err(STDERR_FILENO);
  TestResult kept = run("where.cresk");
  std::string stderrText = err.text();
  ASSERT_EQ(kept.Failures.size(), 1u) << kept.Error;
  std::string keptDir = kept.Failures[0].Result.Actual.at(0);
  EXPECT_TRUE(exists(keptDir));
  EXPECT_EQ(stderrText, keptDir + "\n");
  removeTree(keptDir);
}

TEST_F(RunOneTest, AFileWithoutCommandsPassesAndStillGetsAScratchDirectory) {
  write("empty.cresk", "# nothing to run\n@env A=1\n");
  settings_.Keep = true;
  Capture err(STDERR_FILENO);
  TestResult r = run("empty.cresk");
  std::string kept = err.text();
  EXPECT_TRUE(r.Passed);
  EXPECT_EQ(r.CommandCount, 0);
  ASSERT_FALSE(kept.empty());
  ASSERT_EQ(kept.back(), '\n');
  kept.pop_back();
  EXPECT_TRUE(exists(kept)) << kept;
  removeTree(kept);
}

TEST_F(RunOneTest, VerboseEchoesOwnCommandsOnlyAfterASuccessfulRun) {
  write("lib/s", "$ echo setup\n");
  write("echo.cresk", "@setup lib/s\n$ echo one # note\none\n$ false\n");
  write("slow.cresk", "$ sleep 5\n");
  write("refused.cresk", "@setup lib/r\n$ echo x\n");
  write("lib/r", "$ false\n");
  settings_.Verbose = true;
  {
    Capture err(STDERR_FILENO);
    TestResult r = run("echo.cresk");
    EXPECT_EQ(err.text(), "  $ echo one\n  $ false\n");
    EXPECT_EQ(r.Failures.size(), 1u);
  }
  {
    colorEnabled = true;
    Capture err(STDERR_FILENO);
    run("echo.cresk");
    colorEnabled = false;
    EXPECT_EQ(err.text(), "\x1b[2m  $ echo one\n\x1b[0m\x1b[2m  $ false\n\x1b[0m");
  }
  {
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

TEST_F(RunOneTest, UpdateRewritesOnlyTheFilesOwnBlocks) {
  write("lib/s", "$ echo from setup\nstale\n");
  std::string path = write("up.cresk", "@setup lib/s\n$ echo new\nold\n");
  settings_.Update = true;
  TestResult r = run("up.cresk");
  EXPECT_FALSE(r.Passed);  // the verdict is that of the run before the rewrite
  std::string content, err;
  ASSERT_TRUE(readFile(path, &content, &err));
  EXPECT_EQ(content, "@setup lib/s\n$ echo new\nnew\n");
  ASSERT_TRUE(readFile(dir_ + "/lib/s", &content, &err));
  EXPECT_EQ(content, "$ echo from setup\nstale\n");

  // A refused setup command leaves the file alone.
  write("lib/bad", "$ false\n");
  std::string refused = write("refused.cresk", "@setup lib/bad\n$ echo new\nold\n");
  run("refused.cresk");
  ASSERT_TRUE(readFile(refused, &content, &err));
  EXPECT_EQ(content, "@setup lib/bad\n$ echo new\nold\n");
}

}  // namespace
}  // namespace cresk
