#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cresk_features.h"
#include "posix/clock.h"
#include "posix/fd.h"
#include "posix/scratch.h"
#include "posix/startup.h"
#include "runner.h"
#include "test_support.h"

extern char** environ;

namespace cresk {
namespace {

using Lines = std::vector<std::string>;
using testing_support::KeepCwd;
using testing_support::readText;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::textsOf;

constexpr Duration kSecond = 1'000'000'000;
constexpr Duration kMs = 1'000'000;

// Prints the environment the shell was started with, one entry a line,
// whatever the shell adds to its own.
const std::string kShowEnv = "/usr/bin/tr '\\0' '\\n' < /proc/$$/environ";

CreskFile fileOf(const std::vector<std::string>& cmds) {
  CreskFile f;
  f.Path = "t.cresk";
  f.Commands = testing_support::commandsOf(cmds);
  return f;
}

std::map<std::string, std::string> envOf(const LineList& lines) {
  std::map<std::string, std::string> env;
  for (std::string_view line : lines) {
    size_t eq = line.find('=');
    env[std::string(line.substr(0, eq))] =
        eq == std::string::npos ? "" : std::string(line.substr(eq + 1));
  }
  return env;
}

// The process state letter from /proc, or nothing when it is gone.
std::optional<char> processState(pid_t pid) {
  std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

bool isLiving(pid_t pid) {
  std::optional<char> state = processState(pid);
  return state.has_value() && *state != 'Z' && *state != 'X';
}

// Processes of group `pgid` that are not yet dead.
int livingMembers(pid_t pgid) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* e = readdir(proc)) {
    char* end;
    long pid = strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::string stat = readText("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state;
    long ppid, pgrp;
    if (fields >> state >> ppid >> pgrp && pgrp == pgid && state != 'Z' && state != 'X') ++count;
  }
  closedir(proc);
  return count;
}

// Waits, for a long while at most, until `done` holds; the slow machine
// only makes this slower, never wrong.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    usleep(10'000);
  }
  return done();
}

class RunnerTest : public ::testing::Test {
 protected:
  FileResult run(const std::vector<std::string>& cmds) { return runWhole(fileOf(cmds)); }

  // Runs `file` in a new scratch directory, removed at the end of the test.
  FileResult runWhole(const CreskFile& file) {
    cresk::ScratchDir& dir = *scratch_.emplace_back(std::make_unique<cresk::ScratchDir>());
    const Status made = dir.make();
    EXPECT_TRUE(made.ok()) << made.text();
    tmpDir = dir.path();
    return runFile(file, tmpDir, opts);
  }

  // The single command's lines, after checking the file ran.
  Lines linesOf(const std::string& cmd) {
    FileResult r = run({cmd});
    EXPECT_EQ(r.Error, "");
    if (r.Results.size() != 1) {
      ADD_FAILURE() << "no result";
      return {};
    }
    EXPECT_EQ(r.Results[0].ExitCode, 0) << cmd;
    return textsOf(r.Results[0].Actual);
  }

  TestOptions options;
  RunSettings settings{.Options = options, .Timeout = 10 * kSecond};
  RunOptions opts{.Run = settings};
  std::string tmpDir;  // the last run's scratch directory

 private:
  std::vector<std::unique_ptr<cresk::ScratchDir>> scratch_;
};

TEST_F(RunnerTest, NoCommandsStartsNoShell) {
  // The environment would be an error, were it assembled.
  opts.EnvVars = {{"A=B", "x"}};
  FileResult r = runWhole(CreskFile{"empty.cresk", {}, {{"env", "", "K", "V", 1}}});
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(r.Results.empty());
  EXPECT_EQ(testing_support::sortedEntries(tmpDir), Lines{});
}

TEST_F(RunnerTest, EachCommandGetsItsOutputAndExitStatus) {
  CreskFile f = fileOf({"echo hello", "false", "printf abc", "echo out; echo err >&2",
                        "no-such-command-cresk", "(exit 42)"});
  f.Commands[1].Expected = {"kept"};
  FileResult r = runWhole(f);
  ASSERT_EQ(r.Error, "");
  ASSERT_EQ(r.Results.size(), 6u);
  const std::vector<std::pair<Lines, int64_t>> want = {
      {{"hello"}, 0}, {{}, 1}, {{"abc"}, 0}, {{"out", "err"}, 0}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(textsOf(r.Results[i].Actual), want[i].first) << i;
    EXPECT_EQ(r.Results[i].ExitCode, want[i].second) << i;
  }
  // The shell's own complaint is part of the command's output.
  ASSERT_EQ(r.Results[4].Actual.size(), 1u);
  EXPECT_NE(r.Results[4].Actual[0].find("no-such-command-cresk"), std::string::npos);
  EXPECT_EQ(r.Results[4].ExitCode, 127);
  EXPECT_EQ(r.Results[5].ExitCode, 42);
  EXPECT_EQ(r.Results[1].Command.Cmd, "false");
  EXPECT_EQ(r.Results[1].Command.Line, 2);
  EXPECT_EQ(textsOf(r.Results[1].Command.Expected), Lines{"kept"});
}

TEST_F(RunnerTest, ShellEndedByTheSecondOfThreeCommands) {
  FileResult r = run({"echo a", "exit 3", "echo c"});
  ASSERT_EQ(r.Error, "");
  ASSERT_EQ(r.Results.size(), 3u);
  EXPECT_EQ(textsOf(r.Results[0].Actual), Lines{"a"});
  EXPECT_EQ(r.Results[0].ExitCode, 0);
  for (int i : {1, 2}) {
    EXPECT_EQ(textsOf(r.Results[i].Actual), Lines{}) << i;
    EXPECT_EQ(r.Results[i].ExitCode, 1) << i;
  }
}

TEST_F(RunnerTest, CleanEnvironmentHoldsExactlyHomeAndCreskDir) {
  options.CleanEnv = true;
  ScopedEnv marker("CRESK_TEST_MARKER", "1");
  FileResult r = run({kShowEnv});
  ASSERT_EQ(r.Error, "");
  ASSERT_EQ(r.Results.size(), 1u);
  std::map<std::string, std::string> want = {{"HOME", tmpDir}, {"CRESK_DIR", tmpDir}};
  EXPECT_EQ(envOf(r.Results[0].Actual), want);
}

TEST_F(RunnerTest, PathDirectoriesGoInFrontOfPath) {
  struct Case {
    const char* what;
    bool clean;
    const char* inherited;  // nullptr: unset
    std::optional<std::string> fromEnvVars;
    std::vector<std::string> dirs;
    std::optional<std::string> want;  // nullopt: no PATH at all
  };
  const Case cases[] = {
      {"clean, one directory", true, "/usr/bin:/bin", {}, {"/opt/tools"}, "/opt/tools"},
      {"two before the inherited", false, "/usr/bin:/bin", {}, {"/a", "/b"}, "/a:/b:/usr/bin:/bin"},
      {"before an @env PATH", false, "/usr/bin:/bin", "/x", {"/a"}, "/a:/x"},
      {"empty @env PATH", false, "/usr/bin:/bin", "", {"/a"}, "/a"},
      {"no directories", false, "/usr/bin:/bin", {}, {}, "/usr/bin:/bin"},
      {"@env PATH alone", false, "/usr/bin:/bin", "/x", {}, "/x"},
      {"clean, none", true, "/usr/bin:/bin", {}, {}, std::nullopt},
      {"nothing inherited", false, nullptr, {}, {"/a", "rel/b"}, "/a:rel/b"},
  };
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.inherited);
    options.CleanEnv = c.clean;
    options.Path = c.dirs;
    opts.EnvVars.clear();
    if (c.fromEnvVars) opts.EnvVars["PATH"] = *c.fromEnvVars;
    // Read for each file, and read once for the run as the driver does.
    for (bool once : {false, true}) {
      settings.Inherited = once ? std::make_shared<const std::vector<std::string>>(
                                      inheritedEnvironment(c.clean))
                                : nullptr;
      FileResult r = run({kShowEnv});
      ASSERT_EQ(r.Error, "") << c.what;
      std::map<std::string, std::string> env = envOf(r.Results.at(0).Actual);
      if (c.want) {
        EXPECT_EQ(env["PATH"], *c.want) << c.what << " once " << once;
      } else {
        EXPECT_EQ(env.count("PATH"), 0u) << c.what << " once " << once;
      }
    }
  }
  settings.Inherited = nullptr;
}

// What the run read once is what each shell inherits, whatever the
// process's environment says by the time the file runs; the file's own
// variables, HOME and CRESK_DIR go on top.
TEST_F(RunnerTest, EachFileStartsFromTheEnvironmentReadForTheRun) {
  settings.Inherited = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"A=inherited", "HOME=/nowhere", "KEPT=1", "PATH=/usr/bin:/bin"});
  ScopedEnv later("CRESK_TEST_LATER", "1");
  opts.EnvVars = {{"A", "file"}, {"Z", "last"}};
  FileResult r = run({kShowEnv});
  settings.Inherited = nullptr;
  ASSERT_EQ(r.Error, "");
  std::map<std::string, std::string> want = {{"A", "file"},         {"CRESK_DIR", tmpDir},
                                             {"HOME", tmpDir},      {"KEPT", "1"},
                                             {"PATH", "/usr/bin:/bin"}, {"Z", "last"}};
  std::map<std::string, std::string> env = envOf(r.Results.at(0).Actual);
  EXPECT_EQ(env, want);
}

TEST(InheritedEnvironment, SortedByNameOnceEachTheLastValueKept) {
  char b1[] = "B=1", a[] = "A=x", bare[] = "NOEQUALS", b2[] = "B=2", ab[] = "AB=y", empty[] = "E=";
  char* custom[] = {b1, a, bare, b2, ab, empty, nullptr};
  char** const saved = environ;
  environ = custom;
  const std::vector<std::string> got = inheritedEnvironment(false);
  const std::vector<std::string> clean = inheritedEnvironment(true);
  environ = saved;
  EXPECT_EQ(got, (std::vector<std::string>{"A=x", "AB=y", "B=2", "E="}));
  EXPECT_TRUE(clean.empty());
}

TEST_F(RunnerTest, RelativePathDirectoryIsFoundFromTheScratchDirectory) {
  options.Path = {"bin"};
  FileResult r = run({"mkdir bin && printf '#!/bin/sh\\necho found\\n' > bin/tool && chmod +x bin/tool",
                      "tool"});
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(r.Results.at(0).ExitCode, 0) << testing::PrintToString(r.Results.at(0).Actual);
  EXPECT_EQ(textsOf(r.Results.at(1).Actual), Lines{"found"});
}

TEST_F(RunnerTest, WorkingDirectoryHomeAndCreskDirAreTheScratchDirectory) {
  FileResult r = run({"pwd", "echo \"$HOME\"", "echo \"$CRESK_DIR\""});
  ASSERT_EQ(r.Error, "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(textsOf(r.Results.at(i).Actual), Lines{tmpDir}) << i;

  opts.EnvVars = {{"HOME", "/h"}, {"EXTRA", "a=b c"}};
  r = run({"pwd", "echo \"$HOME\"", "echo \"$CRESK_DIR\"", "echo \"$EXTRA\""});
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(textsOf(r.Results.at(0).Actual), Lines{tmpDir});
  EXPECT_EQ(textsOf(r.Results.at(1).Actual), Lines{"/h"});
  EXPECT_EQ(textsOf(r.Results.at(2).Actual), Lines{tmpDir});
  EXPECT_EQ(textsOf(r.Results.at(3).Actual), Lines{"a=b c"});
}

TEST_F(RunnerTest, InheritedEntriesSplitAtTheFirstEqualsAndTheLaterOneWins) {
  char a[] = "A=b=c", noEquals[] = "NOEQUALS", d1[] = "D=1", d2[] = "D=2", home[] = "HOME=/old",
       path[] = "PATH=/usr/bin:/bin";
  char* custom[] = {a, noEquals, d1, d2, home, path, nullptr};
  char** saved = environ;
  environ = custom;
  FileResult r = run({kShowEnv});
  environ = saved;
  ASSERT_EQ(r.Error, "");
  std::map<std::string, std::string> want = {{"A", "b=c"},
                                             {"D", "2"},
                                             {"HOME", tmpDir},
                                             {"CRESK_DIR", tmpDir},
                                             {"PATH", "/usr/bin:/bin"}};
  EXPECT_EQ(envOf(r.Results.at(0).Actual), want);
}

TEST_F(RunnerTest, RelativeTmpdirStillGivesAnAbsoluteScratchDirectory) {
  ScratchDir dir("runner-test");
  ASSERT_TRUE(dir.made());
  const std::string& base = dir.path();
  ASSERT_EQ(mkdir((base + "/sub").c_str(), 0700), 0);
  FileResult r;
  {
    KeepCwd keep;
    ASSERT_EQ(chdir(base.c_str()), 0);
    ScopedEnv tmpdir("TMPDIR", "sub");
    r = run({"pwd", "echo \"$HOME\""});
  }
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(tmpDir.substr(0, base.size() + 11), base + "/sub/cresk-");
  EXPECT_EQ(textsOf(r.Results.at(0).Actual), Lines{tmpDir});
  EXPECT_EQ(textsOf(r.Results.at(1).Actual), Lines{tmpDir});
}

TEST_F(RunnerTest, VariablesThatCannotReachTheShellAreAnError) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::vector<std::string> dirs;
    std::string error;
  };
  const Case cases[] = {
      {{{"FOO", std::string("a\0b", 3)}}, {}, "environment variable FOO: value holds a NUL byte"},
      {{{std::string("F\0O", 3), "x"}}, {}, "environment variable F\\0O: name holds a NUL byte"},
      {{{"A=B", "x"}}, {}, "environment variable A=B: name holds \"=\""},
      {{{"", "x"}}, {}, "environment variable with an empty name"},
      {{}, {"/ok", std::string("/a\0b", 4)}, "path directory /a\\0b: holds a NUL byte"},
  };
  for (const Case& c : cases) {
    opts.EnvVars = c.vars;
    options.Path = c.dirs;
    FileResult r = run({"touch ran"});
    EXPECT_EQ(r.Error, c.error);
    EXPECT_TRUE(r.Results.empty());
    EXPECT_NE(access(tmpDir.c_str(), F_OK), -1);
    EXPECT_EQ(access((tmpDir + "/ran").c_str(), F_OK), -1) << "the shell ran";
  }
}

TEST_F(RunnerTest, TimeLimitIsPerCommandTimesTheNumberOfCommands) {
  settings.Timeout = 2 * kSecond;
  FileResult r = run({"sleep 3", "echo a", "echo b"});
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(textsOf(r.Results.at(2).Actual), Lines{"b"});
}

TEST_F(RunnerTest, HugeTimeoutSaturatesInsteadOfWrapping) {
  settings.Timeout = INT64_MAX / 2 + 1;  // times 3 wraps to a negative limit
  FileResult r = run({"echo a", "echo b", "echo c"});
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(textsOf(r.Results.at(2).Actual), Lines{"c"});
}

// A command's time runs from the moment the tester has seen the one before
// it end to the arrival of its own sentinel. Shown by an order of events,
// not by how long anything takes: commands 0 and 2 each print more than
// the output pipe holds twice over, which they can finish only once the
// tester has read past the sentinel before them (and so taken its time),
// and then wait on a FIFO until this test, having seen them open it, lets
// them go. So each one's time holds the test's wait from the opening to
// the release, and none of the command before it.
TEST_F(RunnerTest, EachCommandIsTimedFromItsStartToItsSentinel) {
  settings.Timeout = 60 * kSecond;
  ScratchDir fifos;
  const std::string go[] = {fifos.path() + "/go0", fifos.path() + "/go2"};
  for (const std::string& fifo : go) ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Far more than twice the largest pipe the runner asks for.
  const std::string bulk = "head -c 8388608 /dev/zero; read line < ";
  struct Release {
    int64_t Opened = 0, Released = 0;
  } release[2];
  std::atomic<bool> ran{false};
  std::thread releaser([&] {
    for (int i = 0; i < 2; ++i) {
      // Open for writing succeeds once the command has opened it to read.
      int fd = -1;
      while (!ran && (fd = open(go[i].c_str(), O_WRONLY | O_NONBLOCK)) < 0) usleep(1000);
      if (fd < 0) return;
      release[i].Opened = monotonicNow();
      usleep(300'000);
      release[i].Released = monotonicNow();
      EXPECT_EQ(write(fd, "go\n", 3), 3);
      close(fd);
    }
  });
  const int64_t before = monotonicNow();
  FileResult r = run({bulk + go[0], "true", bulk + go[1]});
  const int64_t after = monotonicNow();
  ran = true;
  releaser.join();
  ASSERT_EQ(r.Error, "");
  ASSERT_EQ(r.Results.size(), 3u);
  ASSERT_NE(release[1].Released, 0);
  const Duration time[] = {r.Results[0].Time, r.Results[1].Time, r.Results[2].Time};
  // Each holds the wait it was held in.
  EXPECT_GE(time[0], release[0].Released - release[0].Opened);
  EXPECT_GE(time[2], release[1].Released - release[1].Opened);
  // None holds the time of a command before it: the second began once the
  // first was let go and ended before the third could open its FIFO; the
  // third began after the first was let go.
  EXPECT_LE(time[1], release[1].Opened - release[0].Released);
  EXPECT_LE(time[2], after - release[0].Released);
  EXPECT_LE(time[0] + time[1] + time[2], after - before);
}

TEST_F(RunnerTest, ZeroOrNegativeTimeoutHasRunOutAtOnce) {
  for (Duration t : {Duration{0}, Duration{-1}, INT64_MIN}) {
    settings.Timeout = t;
    FileResult r = run({"true"});
    EXPECT_EQ(r.Error, "Timeout reading output") << t;
    EXPECT_TRUE(r.Results.empty());
  }
}

// The commands that ended before the time ran out stay results; the one
// that was running comes back with what it printed so far, and those after
// it not at all.
TEST_F(RunnerTest, CommandThatNeverEndsIsKilledWithItsWholeGroup) {
  settings.Timeout = 1 * kSecond;  // 3 s for the file: time for a busy machine
  FileResult r = run({"echo $$ > shellpid; echo first; exit_code() { return 3; }; exit_code",
                      "echo so; echo far; sleep 30 & echo $! > bgpid; sleep 30", "echo never"});
  EXPECT_EQ(r.Error, "Timeout reading output");
  EXPECT_TRUE(r.TimedOut);
  ASSERT_EQ(r.Results.size(), 1u);
  EXPECT_EQ(textsOf(r.Results[0].Actual), Lines{"first"});
  EXPECT_EQ(r.Results[0].ExitCode, 3);
  EXPECT_EQ(r.Running.Command.Line, 2);
  EXPECT_EQ(textsOf(r.Running.Actual), (Lines{"so", "far"}));
  // It ran from the end of the first until it was killed.
  EXPECT_GE(r.Running.Time, 1 * kSecond);
  pid_t shell = std::stoi(readText(tmpDir + "/shellpid"));
  pid_t bg = std::stoi(readText(tmpDir + "/bgpid"));
  EXPECT_TRUE(eventually([&] { return livingMembers(shell) == 0; }));
  EXPECT_FALSE(isLiving(bg));
}

TEST_F(RunnerTest, BackgroundProcessHoldingTheOutputRunsIntoTheTimeLimit) {
  settings.Timeout = 1 * kSecond;
  FileResult r = run({"sleep 30 & echo $! > bgpid"});
  EXPECT_EQ(r.Error, "Timeout reading output");
  pid_t bg = std::stoi(readText(tmpDir + "/bgpid"));
  EXPECT_TRUE(eventually([&] { return !isLiving(bg); }));
}

TEST_F(RunnerTest, BackgroundProcessWithItsOutputElsewhereOutlivesTheRun) {
  settings.Timeout = 20 * kSecond;
  FileResult r = run({"sleep 30 > /dev/null 2>&1 & echo $!", "echo done"});
  ASSERT_EQ(r.Error, "");
  ASSERT_EQ(r.Results.at(0).Actual.size(), 1u);
  pid_t bg = std::stoi(std::string(r.Results[0].Actual[0]));
  EXPECT_TRUE(isLiving(bg));
  EXPECT_EQ(textsOf(r.Results.at(1).Actual), Lines{"done"});
  kill(bg, SIGKILL);
}

TEST_F(RunnerTest, ShellStillRunningAfterItsOutputClosedIsKilledAtTheLimitAndKeepsItsResults) {
  settings.Timeout = 1 * kSecond;
  FileResult r = run({"echo $$", "exec >&- 2>&-", "sleep 5; touch after"});
  ASSERT_EQ(r.Error, "");
  ASSERT_EQ(r.Results.size(), 3u);
  ASSERT_EQ(r.Results[0].Actual.size(), 1u);
  EXPECT_EQ(r.Results[0].ExitCode, 0);
  for (int i : {1, 2}) {
    EXPECT_EQ(textsOf(r.Results[i].Actual), Lines{}) << i;
    EXPECT_EQ(r.Results[i].ExitCode, 1) << i;
  }
  pid_t shell = std::stoi(std::string(r.Results[0].Actual[0]));
  EXPECT_TRUE(eventually([&] { return livingMembers(shell) == 0; }));
  EXPECT_EQ(access((tmpDir + "/after").c_str(), F_OK), -1) << "the last command ran to its end";
}

TEST_F(RunnerTest, TimeLimitCoversWritingAScriptTheShellDoesNotRead) {
  // The second command is far larger than a pipe holds, and the shell reads
  // no further while the first one runs.
  settings.Timeout = 500 * kMs;
  FileResult r = run({"sleep 30", ": " + std::string(4 << 20, 'x')});
  EXPECT_EQ(r.Error, "Timeout reading output");
}

TEST_F(RunnerTest, LargeScriptAndOutputPassThrough) {
  std::vector<std::string> cmds;
  for (int i = 0; i < 300; ++i) cmds.push_back("echo " + std::to_string(i) + " " + std::string(1000, 'y'));
  cmds.push_back("head -c 3000000 /dev/zero | tr '\\0' 'z'; echo");
  FileResult r = run(cmds);
  ASSERT_EQ(r.Error, "");
  ASSERT_EQ(r.Results.size(), 301u);
  EXPECT_EQ(textsOf(r.Results[299].Actual), Lines{"299 " + std::string(1000, 'y')});
  EXPECT_EQ(textsOf(r.Results[300].Actual), Lines{std::string(3000000, 'z')});
}

TEST_F(RunnerTest, CommandsReadAnEmptyInputWhateverTheScriptsSize) {
  // Far more script than the shell reads at once, behind a command that
  // reads its standard input to the end.
  std::vector<std::string> cmds = {"cat", "read x; echo \"$? [$x]\""};
  for (int i = 0; i < 300; ++i) cmds.push_back("echo l" + std::to_string(i));
  cmds.push_back("no-such-command-cresk");
  FileResult r = run(cmds);
  ASSERT_EQ(r.Error, "");
  ASSERT_EQ(r.Results.size(), 303u);
  EXPECT_EQ(textsOf(r.Results[0].Actual), Lines{});
  EXPECT_EQ(r.Results[0].ExitCode, 0);
  EXPECT_EQ(textsOf(r.Results[1].Actual), Lines{"1 []"});
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(textsOf(r.Results[2 + i].Actual), Lines{"l" + std::to_string(i)}) << i;
  }
  // The shell names the command's line in the script: line 1 is the exec
  // line and each command takes two, so command 302 is on line 606 (dash
  // writes "606:", bash "line 606:").
  ASSERT_EQ(r.Results[302].Actual.size(), 1u);
  const std::string msg(r.Results[302].Actual[0]);
  EXPECT_TRUE(msg.starts_with("/bin/sh: 606: ") || msg.starts_with("/bin/sh: line 606: ")) << msg;
}

TEST_F(RunnerTest, OutputPastTheCapKillsTheShellAndErrsTheFile) {
  // The cap counts the bytes and the index of their lines, 4 bytes a line
  // and 4 more. "abc", the newline before the sentinel, the 30 bytes of
  // "P0_0__" and its newline: 35 bytes, 2 newlines, 51 in all. Sixteen
  // newlines take 64 bytes more than sixteen other bytes do.
  struct Case {
    std::string command;
    int64_t cap;
    bool fits;
  };
  const Case cases[] = {
      {"printf abc", 51, true},
      {"printf abc", 50, false},
      {"printf xxxxxxxxxxxxxxxx", 64, true},
      {"printf '\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n'", 128, true},
      {"printf '\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n'", 127, false},
  };
  for (const Case& c : cases) {
    settings.Cap.Bytes = c.cap;
    settings.Cap.Text = std::to_string(c.cap);
    FileResult r = run({c.command});
    if (c.fits) {
      EXPECT_EQ(r.Error, "") << c.command << " at " << c.cap;
      EXPECT_EQ(r.Results.size(), 1u) << c.command << " at " << c.cap;
    } else {
      EXPECT_EQ(r.Error, "output exceeds " + settings.Cap.Text) << c.command;
      EXPECT_TRUE(r.Results.empty()) << c.command;
    }
  }

  // A command that never stops printing is ended with its whole group, long
  // before the time limit.
  settings.Cap.Bytes = 1 << 20;
  settings.Cap.Text = "1M";
  settings.Timeout = 60 * kSecond;
  const int64_t start = monotonicNow();
  FileResult r = run({"echo $$ > pid; yes"});
  EXPECT_EQ(r.Error, "output exceeds 1M");
  EXPECT_LT(monotonicNow() - start, 30 * kSecond);
  const pid_t shell = static_cast<pid_t>(std::stol(readText(tmpDir + "/pid")));
  EXPECT_TRUE(eventually([&] { return livingMembers(shell) == 0; }));
}

// The shells' own pipes, made by other threads while a shell starts, and
// an unrelated pipe of this process stay out of every shell.
TEST_F(RunnerTest, ShellAndItsCommandsGetOnlyTheStandardDescriptorsWhileOthersRun) {
  const Result<Pipe> stray = makePipe();
  ASSERT_TRUE(stray.ok()) << stray.status().text();
  std::string err;
  constexpr int kFiles = 8;
  std::vector<FileResult> results(kFiles);
  std::vector<cresk::ScratchDir> dirs(kFiles);
  for (cresk::ScratchDir& dir : dirs) ASSERT_TRUE(dir.make().ok());
  std::vector<std::thread> threads;
  for (int i = 0; i < kFiles; ++i) {
    threads.emplace_back([&, i] {
      // The descriptors of a shell started by the file's shell are the ones
      // every command gets ("; :" keeps it from becoming ls itself).
      results[i] = runFile(fileOf({"sleep 0.3", "/bin/sh -c 'ls /proc/$$/fd; :'"}), dirs[i].path(), opts);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const FileResult& r : results) {
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(textsOf(r.Results.at(1).Actual), (Lines{"0", "1", "2"}));
  }
}

// Where a pipe cannot be close-on-exec from its creation, it is made so
// before any shell can start: pipes made without end by other threads
// while many shells start reach none of them.
TEST_F(RunnerTest, ShellGetsNoDescriptorThatOtherThreadsAreMaking) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> makers;
  for (int i = 0; i < 2; ++i) {
    makers.emplace_back([&] {
      while (!stop) Result<Pipe> pipe = makePipe();
    });
  }
  constexpr int kThreads = 8;
  constexpr int kFilesEach = 8;
  std::vector<std::vector<Lines>> seen(kThreads);
  std::vector<std::thread> runners;
  for (int t = 0; t < kThreads; ++t) {
    runners.emplace_back([&, t] {
      for (int f = 0; f < kFilesEach; ++f) {
        cresk::ScratchDir dir;
        if (const Status made = dir.make(); !made.ok()) {
          seen[t].push_back({"scratch: " + made.text()});
          continue;
        }
        FileResult r = runFile(fileOf({"/bin/sh -c 'ls /proc/$$/fd; :'"}), dir.path(), opts);
        seen[t].push_back(r.Results.empty() ? Lines{r.Error} : textsOf(r.Results[0].Actual));
      }
    });
  }
  for (std::thread& t : runners) t.join();
  stop = true;
  for (std::thread& t : makers) t.join();
  int leaked = 0;
  for (const std::vector<Lines>& files : seen) {
    for (const Lines& fds : files) {
      if (fds != Lines{"0", "1", "2"}) {
        if (leaked++ == 0) ADD_FAILURE() << ::testing::PrintToString(fds);
      }
    }
  }
  EXPECT_EQ(leaked, 0) << "of " << kThreads * kFilesEach << " shells";
}

TEST_F(RunnerTest, ShellGetsNoDescriptorMadeWithoutCloseOnExec) {
  if (!CRESK_HAVE_SPAWN_ADDCLOSEFROM) {
    GTEST_SKIP() << "without closefrom in posix_spawn, descriptors stay out of a shell by "
                    "close-on-exec (those inherited at start-up are given it); one made "
                    "without it later, as here, would reach the shell";
  }
  const int leaky = dup(2);
  ASSERT_GT(leaky, 2);
  FileResult r = run({"/bin/sh -c 'ls /proc/$$/fd; :'"});
  ::close(leaky);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(textsOf(r.Results.at(0).Actual), (Lines{"0", "1", "2"}));
}

// The room the shell's output pipe has, as a command sees it on its
// standard output; with none asked for, the system's default.
TEST_F(RunnerTest, OutputPipeHasTheRoomTheRunAsksFor) {
  if (!CRESK_HAVE_F_SETPIPE_SZ) GTEST_SKIP() << "the system gives no way to widen a pipe";
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3 to ask the pipe";
  const std::string ask = "/usr/bin/python3 -c 'import fcntl; print(fcntl.fcntl(1, 1032))'";
  const std::string defaultRoom = textsOf(run({ask}).Results.at(0).Actual).at(0);
  settings.OutputPipeBytes = 256 * 1024;
  FileResult r = run({ask});
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(textsOf(r.Results.at(0).Actual), (Lines{"262144"}));
  EXPECT_NE(defaultRoom, "262144");
}

TEST_F(RunnerTest, ShellStartsWithDefaultSignalsAndAnEmptyMask) {
  // The tester ignores SIGPIPE and may block or ignore other signals; none
  // of that may reach the commands.
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &old);
  FileResult r = run({"grep -E '^Sig(Blk|Ign)' /proc/self/status", "yes | head -n 1"});
  sigaction(SIGUSR1, &old, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_EQ(r.Error, "");
  const Lines status = textsOf(r.Results.at(0).Actual);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0], "SigBlk:\t0000000000000000");
  ASSERT_EQ(status[1].substr(0, 8), "SigIgn:\t");
  uint64_t ignored = std::stoull(status[1].substr(8), nullptr, 16);
  EXPECT_EQ(ignored, 0u) << status[1];
  EXPECT_EQ(textsOf(r.Results.at(1).Actual), Lines{"y"});
  EXPECT_EQ(r.Results.at(1).ExitCode, 0);
}

TEST_F(RunnerTest, ShellLeadsAGroupOfItsOwn) {
  Lines lines = linesOf("echo $$ $(cut -d' ' -f5 /proc/$$/stat)");
  ASSERT_EQ(lines.size(), 1u);
  std::string pid = lines[0].substr(0, lines[0].find(' '));
  EXPECT_EQ(lines[0], pid + " " + pid);
  EXPECT_NE(std::to_string(getpgrp()), pid);
}

// These change process-wide limits, so each runs in a process of its own.
class RunnerLimitsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RunnerLimitsDeathTest, ShellGetsTheOriginalOpenFileLimitBack) {
  auto body = [] {
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_max <= 256) exit(0);  // nothing to raise
    lim.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &lim);
    TestOptions options;
    RunSettings settings{.Options = options, .Timeout = 10 * kSecond};
    RunOptions opts{.Run = settings};
    cresk::ScratchDir dir;
    if (!dir.make().ok()) exit(2);
    FileResult r = runFile(fileOf({"ulimit -n"}), dir.path(), opts);
    dir.dispose();
    struct rlimit now;
    getrlimit(RLIMIT_NOFILE, &now);
    bool ok = r.Error.empty() && r.Results.size() == 1 && textsOf(r.Results[0].Actual) == Lines{"256"} &&
              now.rlim_cur == now.rlim_max;
    if (!ok) fprintf(stderr, "error '%s'\n", r.Error.c_str());
    exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(RunnerLimitsDeathTest, PipeFailureIsTheFilesError) {
  auto body = [] {
    prepareProcess();
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &lim);
    while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
    }
    TestOptions options;
    RunSettings settings{.Options = options, .Timeout = 10 * kSecond};
    RunOptions opts{.Run = settings};
    // Even with no descriptor to spare, the scratch directory is made, and
    // goes again once empty.
    cresk::ScratchDir dir;
    if (!dir.make().ok()) exit(2);
    const std::string path = dir.path();
    FileResult r = runFile(fileOf({"true"}), path, opts);
    // Marked as exhaustion, which a parallel run tries again later.
    bool ok = r.Error == "pipe: Too many open files" && r.Exhausted && r.Results.empty();
    dir.dispose();
    ok = ok && access(path.c_str(), F_OK) != 0;
    if (!ok) fprintf(stderr, "error '%s'\n", r.Error.c_str());
    exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cresk
