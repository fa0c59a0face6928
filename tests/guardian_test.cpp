#include "posix/guardian.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<sys/prctl.h>)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "posix/child.h"
#include "posix/cleanup.h"
#include "posix/clock.h"
#include "posix/file.h"
#include "posix/scratch.h"
#include "test_support.h"

namespace cresk {
namespace {

using testing_support::ScratchDir;

// How the tester in a test ends.
enum class End {
  Killed,       // SIGKILL, as a CTest time-out sends
  GroupKilled,  // SIGINT, SIGTERM and SIGHUP to its process group, which it
                // ignores, then SIGKILL to the group, as a terminal and then
                // Bazel would
  Dismissed,    // a normal end: the guardian is dismissed
};

// Runs `tester` as the tester in a process of its own, below a harness that
// adopts all it leaves behind (the guardian included) and returns once every
// one of those processes has ended: 0 then, 1 when the tester did not end
// as `end` says, or death by SIGALRM after a minute of waiting. The tester
// starts its guardian, runs `body` and ends.
int runTester(End end, const std::function<void()>& body) {
  const pid_t harness = fork();
  if (harness == 0) {
#if defined(PR_SET_CHILD_SUBREAPER)
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    alarm(60);
    const pid_t tester = fork();
    if (tester == 0) {
      setpgid(0, 0);
      startGuardian();
      body();
      if (end == End::Dismissed) {
        dismissGuardian();
        _exit(0);
      }
      if (end == End::GroupKilled) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
          signal(sig, SIG_IGN);
          kill(0, sig);
        }
      }
      kill(0, SIGKILL);
      _exit(2);
    }
    int status = 0;
    while (waitpid(tester, &status, 0) < 0 && errno == EINTR) {
    }
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    const bool asSaid = end == End::Dismissed
                            ? WIFEXITED(status) && WEXITSTATUS(status) == 0
                            : WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    _exit(asSaid ? 0 : 1);
  }
  int status = 0;
  while (waitpid(harness, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A shell in a process group of its own, tracked as the runner's are, that
// has put a sleep in the background and one outside its own process tree
// (its group still), working in `dir`.
bool startShell(const std::string& dir, Child* shell) {
  SpawnRequest request;
  request.Path = "/bin/sh";
  request.Argv = {"sh", "-c", "sleep 1000 & (sleep 1000 &); exec sleep 1000"};
  request.Dir = dir;
  request.Tracked = true;
  Result<Child> started = spawnChild(request);
  if (!started.ok()) return false;
  *shell = std::move(*started);
  return true;
}

// A process group the test itself runs, which the tester registers.
Child startOutsider() {
  SpawnRequest request;
  request.Path = "/bin/sh";
  request.Argv = {"sh", "-c", "exec sleep 1000"};
  Result<Child> started = spawnChild(request);
  EXPECT_TRUE(started.ok()) << started.status().text();
  return std::move(*started);
}

bool stillRunning(Child* child) { return !child->waitForExit(monotonicNow()); }

class Guardian : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(PR_SET_CHILD_SUBREAPER)
    GTEST_SKIP() << "no way here to wait for processes the tester leaves";
#endif
    ASSERT_TRUE(tmp_.made());
  }

  // The scratch directories the tester made in its TMPDIR.
  std::vector<std::string> scratch() const { return testing_support::sortedEntries(tmp_.path()); }

  ScratchDir tmp_{"guardian-test"};
};

// What a killed tester leaves is gone: the groups of its shells, with what
// they started in the background and what left their tree, and its scratch
// directories, whose link to a directory outside is removed but not
// followed, and one it was making; the area holding them with its parents. Neither its terminal's signals nor a kill of its group reach
// the guardian.
TEST_F(Guardian, UndoesWhatAKilledTesterLeft) {
  ScratchDir outside("guardian-outside");
  const std::string kept = outside.write("kept", "x");
  for (End end : {End::Killed, End::GroupKilled}) {
    const std::string tmp = tmp_.path();
    const std::string target = outside.path();
    EXPECT_EQ(runTester(end,
                        [&] {
                          setenv("TMPDIR", tmp.c_str(), 1);
                          // As a run makes them: in an area, in parents.
                          openScratchArea();
                          for (int i = 0; i < 2; ++i) {
                            // Neither is disposed of: the tester is killed first.
                            auto* dir = new cresk::ScratchDir;
                            if (!dir->make().ok()) _exit(3);
                            testing_support::writeFile(dir->path() + "/sub/file", "x");
                            if (symlink(target.c_str(), (dir->path() + "/link").c_str()) != 0) _exit(4);
                            auto* shell = new Child;
                            if (!startShell(dir->path(), shell)) _exit(5);
                          }
                          // One made but killed before it was registered.
                          std::string templ = tmp + "/cresk-XXXXXX";
                          if (!(new PendingDirectory)->make(templ.data()).ok()) _exit(6);
                        }),
              0)
        << "the shells' processes did not all end, end " << static_cast<int>(end);
    EXPECT_EQ(scratch(), std::vector<std::string>{}) << static_cast<int>(end);
    EXPECT_EQ(testing_support::readText(kept), "x");
  }
}

// Only what is still registered when the tester dies is undone; --keep
// keeps the directories but not the processes; a dismissed guardian does
// nothing at all.
TEST_F(Guardian, UndoesOnlyWhatIsStillRegistered) {
  struct Case {
    const char* Name;
    End How;
    bool Release;  // the tester drops the outsider's group and directory
    bool Keep;
  };
  const Case cases[] = {
      {"released", End::Killed, true, false},
      {"kept", End::Killed, true, true},
      {"dismissed", End::Dismissed, false, false},
  };
  for (const Case& c : cases) {
    Child outsider = startOutsider();
    ScratchDir dir("guardian-registered");
    const Result<DirIdentity> identified = identifyDirectory(dir.path());
    ASSERT_TRUE(identified.ok());
    const DirIdentity made = *identified;
    const std::string tmp = tmp_.path();
    EXPECT_EQ(runTester(c.How,
                        [&] {
                          setenv("TMPDIR", tmp.c_str(), 1);
                          setKeepDirectories(c.Keep);
                          trackProcessGroup(outsider.pid());
                          trackPath(dir.path(), &made);
                          if (c.Release) {
                            untrackProcessGroup(outsider.pid());
                            untrackPath(dir.path());
                          }
                          if (c.How == End::Dismissed) return;
                          // One to undo, whose processes must end all the same.
                          auto* mine = new cresk::ScratchDir;
                          if (!mine->make().ok()) _exit(3);
                          if (!startShell(mine->path(), new Child)) _exit(5);
                        }),
              0)
        << c.Name;
    EXPECT_TRUE(stillRunning(&outsider)) << c.Name;
    EXPECT_TRUE(pathKind(dir.path(), false) == PathKind::Directory) << c.Name;
    EXPECT_EQ(scratch().size(), c.Keep ? 1u : 0u) << c.Name;
    for (const std::string& name : scratch()) removeTree(tmp_.at(name));
  }
}

// A killed tester's temporary files are unlinked, one named relative to
// its working directory too, but only while each is still the file made:
// one renamed to its place and released stays, as does another file put
// where one was made.
TEST_F(Guardian, UnlinksTheTemporaryFilesOfAKilledTester) {
  const std::string tmp = tmp_.path();
  EXPECT_EQ(runTester(End::Killed,
                      [&] {
                        auto makeOne = [](std::string templ) {
                          auto* file = new GuardedTempFile;
                          Result<Fd> made = file->make(templ.data());
                          if (!made.ok() || write(made->get(), "new", 3) != 3) _exit(3);
                          made->release();
                          return std::pair(file, templ);
                        };
                        makeOne(tmp + "/.cresk-update-XXXXXX");
                        if (chdir(tmp.c_str()) != 0) _exit(4);
                        makeOne(".cresk-update-XXXXXX");
                        auto [renamed, renamedName] = makeOne(tmp + "/.cresk-update-XXXXXX");
                        if (rename(renamedName.c_str(), (tmp + "/t.cresk").c_str()) != 0) _exit(5);
                        renamed->release();
                        auto [replaced, replacedName] = makeOne(tmp + "/.cresk-update-XXXXXX");
                        if (unlink(replacedName.c_str()) != 0) _exit(6);
                        testing_support::writeFile(replacedName, "someone else's");
                        const std::string base = replacedName.substr(replacedName.rfind('/') + 1);
                        testing_support::writeFile(tmp + "/replaced", base);
                      }),
            0);
  const std::string replaced = testing_support::readText(tmp_.at("replaced"));
  std::vector<std::string> left = {"replaced", "t.cresk", replaced};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(scratch(), left);
  EXPECT_EQ(testing_support::readText(tmp_.at("t.cresk")), "new");
}

// The guardian holds none of the tester's descriptors: a reader of the
// tester's standard output or error, or of a pipe it inherited, sees the
// end as soon as the tester has closed its own ends, while the tester (and
// so the guardian) still runs.
TEST_F(Guardian, HoldsNoneOfTheTestersDescriptors) {
  int out[2], held[2], release[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t tester = fork();
  if (tester == 0) {
    close(out[0]);
    close(held[0]);
    close(release[1]);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[1]);
    startGuardian();
    close(1);
    close(2);
    close(held[1]);
    char c;
    while (read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    dismissGuardian();
    _exit(0);
  }
  close(out[1]);
  close(held[1]);
  close(release[0]);
  for (int fd : {out[0], held[0]}) {
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 60'000), 1) << "no end seen on a pipe the tester closed";
    EXPECT_EQ(testing_support::readAll(fd), "");
    close(fd);
  }
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(tester, &status, 0), tester);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace cresk
