#include "posix/cleanup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "posix/scratch.h"

namespace cresk {
namespace {

class CleanupDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// An interrupt's clean-up, in a child process since it leaves the registry
// locked for good: a tracked scratch directory (with content) and a tracked
// temporary file of a rewrite. With --keep only the directory stays.
TEST_F(CleanupDeathTest, KeepSparesDirectoriesButNotTemporaryFiles) {
  for (bool keep : {false, true}) {
    auto body = [keep] {
      char templ[] = "/tmp/cleanup-test-XXXXXX";
      if (mkdtemp(templ) == nullptr) _exit(3);
      const std::string root = templ;
      const std::string dir = root + "/cresk-dir";
      const std::string file = root + "/.cresk-update-tmp";
      if (mkdir(dir.c_str(), 0700) != 0) _exit(4);
      for (const std::string& f : {dir + "/inside", file}) {
        FILE* out = fopen(f.c_str(), "w");
        if (out == nullptr) _exit(5);
        fclose(out);
      }
      trackPath(dir);
      trackPath(file);
      setKeepDirectories(keep);
      cleanupEverything();
      const bool dirThere = access(dir.c_str(), F_OK) == 0;
      const bool fileThere = access(file.c_str(), F_OK) == 0;
      if (dirThere) {
        unlink((dir + "/inside").c_str());
        rmdir(dir.c_str());
      }
      unlink(file.c_str());
      rmdir(root.c_str());
      _exit(dirThere == keep && !fileThere ? 0 : 1);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "") << "keep " << keep;
  }
}

// An interrupt removes a scratch directory only while its path still leads
// to the directory made: one a test replaced by another is left alone.
TEST_F(CleanupDeathTest, RemovesOnlyTheScratchDirectoriesAsMade) {
  auto body = [] {
    char templ[] = "/tmp/cleanup-test-XXXXXX";
    if (mkdtemp(templ) == nullptr) _exit(3);
    const std::string root = templ;
    setenv("TMPDIR", root.c_str(), 1);
    ScratchDir kept, replaced;
    if (!kept.make().ok() || !replaced.make().ok()) _exit(4);
    const std::string away = root + "/away", other = replaced.path() + "/other";
    if (rename(replaced.path().c_str(), away.c_str()) != 0 || mkdir(replaced.path().c_str(), 0700) != 0) {
      _exit(5);
    }
    for (const std::string& f : {kept.path() + "/inside", away + "/inside", other}) {
      FILE* out = fopen(f.c_str(), "w");
      if (out == nullptr) _exit(6);
      fclose(out);
    }
    cleanupEverything();
    const bool ok = access(kept.path().c_str(), F_OK) != 0 && access(other.c_str(), F_OK) == 0 &&
                    access((away + "/inside").c_str(), F_OK) == 0;
    removeTree(root);
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "^warning: cannot remove /tmp/cleanup-test-[^/]*/cresk-[^:]*: "
              "Device or resource busy\n$");
}

// Shells start without holding the registry; an interrupt that comes while
// one is being started waits for its group, tracks it and kills it.
TEST_F(CleanupDeathTest, AnInterruptKillsTheGroupOfAShellBeingStarted) {
  auto body = [] {
    std::atomic<pid_t> started{-1};
    std::atomic<bool> begun{false};
    std::thread starter([&started, &begun] {
      beginTrackedStart();
      begun = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const pid_t pid = fork();
      if (pid == 0) {
        setpgid(0, 0);
        pause();
        _exit(0);
      }
      if (pid > 0) setpgid(pid, pid);
      started = pid;
      endTrackedStart(pid);
    });
    starter.detach();
    // Its start is under way before the interrupt comes, however slowly
    // the thread began.
    while (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cleanupEverything();
    const pid_t pid = started;
    if (pid <= 0) _exit(2);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) _exit(3);
    _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cresk
