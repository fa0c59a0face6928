#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "color.h"
#include "driver.h"
#include "fs.h"

namespace cresk {
namespace {

// Redirects standard output and standard error into files for the duration
// of one run of the driver.
class Captured {
 public:
  Captured() {
    grab(STDOUT_FILENO, &outFile_, &savedOut_);
    grab(STDERR_FILENO, &errFile_, &savedErr_);
  }
  ~Captured() { finish(); }

  void finish() {
    if (savedOut_ < 0) return;
    dup2(savedOut_, STDOUT_FILENO);
    dup2(savedErr_, STDERR_FILENO);
    close(savedOut_);
    close(savedErr_);
    savedOut_ = savedErr_ = -1;
    out = slurp(outFile_);
    err = slurp(errFile_);
  }

  std::string out;
  std::string err;

 private:
  static void grab(int fd, int* file, int* saved) {
    char templ[] = "/tmp/driver-capture-XXXXXX";
    *file = mkstemp(templ);
    unlink(templ);
    *saved = dup(fd);
    dup2(*file, fd);
  }
  static std::string slurp(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
  }

  int outFile_ = -1, errFile_ = -1, savedOut_ = -1, savedErr_ = -1;
};

// The summary's time varies from run to run; this replaces it with "T".
std::string maskTime(std::string out) {
  size_t in = out.rfind(" in ");
  if (in == std::string::npos) return out;
  return out.substr(0, in) + " in T\n";
}

std::string sortedLines(const std::string& text) {
  std::vector<std::string> lines;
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
  void SetUp() override {
    char templ[] = "/tmp/driver-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    savedColor_ = colorEnabled;
    colorEnabled = false;
  }
  void TearDown() override {
    colorEnabled = savedColor_;
    removeTree(dir_);
  }

  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    return path;
  }

  std::string read(const std::string& name) {
    std::string content, err;
    readFile(dir_ + "/" + name, &content, &err);
    return content;
  }

  std::string dir_;
  bool savedColor_ = false;
};

TEST_F(DriverTest, AnInvalidTimeoutStopsTheRunBeforeAnythingElse) {
  TestFlags flags;
  flags.Timeout = "5";
  Captured cap;
  SuiteOutcome outcome = runSuite(flags, {dir_ + "/nothing-here"});
  cap.finish();
  EXPECT_EQ(outcome.Error, "time: missing unit in duration \"5\"");
  EXPECT_EQ(cap.out, "");
  EXPECT_EQ(cap.err, "");
}

TEST_F(DriverTest, NoTestFilesIsAnErrorOnStandardErrorOnly) {
  write("notes.txt", "$ true\n");
  TestFlags flags;
  Captured cap;
  SuiteOutcome outcome = runSuite(flags, {dir_, dir_ + "/missing.txt"});
  cap.finish();
  EXPECT_EQ(outcome.Error, "");
  EXPECT_EQ(outcome.ExitStatus, 1);
  EXPECT_EQ(cap.out, "");
  EXPECT_EQ(cap.err, "No .cresk files found\n");
}

TEST_F(DriverTest, PassingRunPrintsMarksThenTheSummary) {
  write("a.cresk", "$ echo a\na\n$ true\n");
  write("b.cresk", "# no commands\n");
  TestFlags flags;
  Captured cap;
  SuiteOutcome outcome = runSuite(flags, {dir_});
  cap.finish();
  EXPECT_EQ(outcome.ExitStatus, 0);
  EXPECT_EQ(maskTime(cap.out), "..\n2 passed in T\n");
  EXPECT_EQ(cap.err, "");
}

TEST_F(DriverTest, FailedAndErroredFilesAreReportedInFileOrderInBothModes) {
  write("a.cresk", "$ echo a\nb\n$ true\n");
  write("b.cresk", "@nope\n");
  write("c.cresk", "$ true\n");
  const std::string report =
      "FAIL a.cresk\n"
      "\n"
      "  $ echo a\n"
      "  expected:\n"
      "  > b\n"
      "  actual:\n"
      "  > a\n"
      "\n";
  const std::string want = ".F.FF.\n\n" + report + report +
                           "FAIL b.cresk\n"
                           "  b.cresk:1: unknown directive: @nope\n"
                           "\n"
                           "3 passed, 2 failed, 1 errored in T\n";
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  for (bool parallel : {false, true}) {
    TestFlags flags;
    flags.Parallel = parallel;
    Captured cap;
    // a.cresk named twice runs twice.
    SuiteOutcome outcome = runSuite(flags, {"a.cresk", ".", "missing.txt"});
    cap.finish();
    EXPECT_EQ(outcome.ExitStatus, 1);
    EXPECT_EQ(maskTime(cap.out), want) << (parallel ? "parallel" : "sequential");
  }
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(DriverTest, PortsFollowFilePositionInBothModes) {
  setenv("PORTS_DIR", dir_.c_str(), 1);
  for (const char* name : {"a", "b", "c"}) {
    write(std::string(name) + ".cresk", std::string("$ echo \"${PORT-none}\" >> \"$PORTS_DIR/") + name + ".port\"\n");
  }
  for (bool parallel : {false, true}) {
    TestFlags flags;
    flags.Parallel = parallel;
    flags.PortFrom = 5000;
    Captured cap;
    // b.cresk is listed twice and takes two numbers.
    runSuite(flags, {dir_ + "/c.cresk", dir_, dir_ + "/b.cresk"});
    cap.finish();
    // A file listed twice may run both times at once, so its two lines
    // come in either order.
    EXPECT_EQ(read("a.port"), "5000\n");
    EXPECT_EQ(sortedLines(read("b.port")), "5001\n5002\n");
    EXPECT_EQ(sortedLines(read("c.port")), "5003\n5004\n");
    for (const char* name : {"a.port", "b.port", "c.port"}) unlink((dir_ + "/" + name).c_str());
  }

  TestFlags none;
  none.PortFrom = -3;
  {
    Captured cap;
    unsetenv("PORT");
    runSuite(none, {dir_ + "/a.cresk"});
  }
  EXPECT_EQ(read("a.port"), "none\n");
  unlink((dir_ + "/a.port").c_str());

  TestFlags top;
  top.PortFrom = INT64_MAX;
  {
    Captured cap;
    runSuite(top, {dir_ + "/a.cresk", dir_ + "/b.cresk"});
  }
  EXPECT_EQ(read("a.port"), "9223372036854775807\n");
  EXPECT_EQ(read("b.port"), "none\n");  // no number is left to offer
  unsetenv("PORTS_DIR");
}

TEST_F(DriverTest, ParallelFilesRunAtTheSameTime) {
  // Each file waits until all eight have started, which only happens when
  // they run at once; one after another, each gives up after ten seconds.
  std::string meeting = dir_ + "/meeting";
  ASSERT_EQ(mkdir(meeting.c_str(), 0755), 0);
  setenv("MEETING", meeting.c_str(), 1);
  for (int i = 0; i < 8; ++i) {
    write("s" + std::to_string(i) + ".cresk",
          "$ touch \"$MEETING/$$\"; i=0; while [ $(ls \"$MEETING\" | wc -l) -lt 8 ] && [ $i -lt 200 ]; "
          "do sleep 0.05; i=$((i+1)); done; ls \"$MEETING\" | wc -l\n8\n");
  }
  TestFlags flags;
  flags.Parallel = true;
  Captured cap;
  runSuite(flags, {dir_});
  cap.finish();
  unsetenv("MEETING");
  EXPECT_EQ(maskTime(cap.out), "........\n8 passed in T\n");
}

}  // namespace
}  // namespace cresk
