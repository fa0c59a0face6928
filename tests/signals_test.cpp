#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "posix/clock.h"
#include "posix/fd.h"
#include "posix/interrupt_note.h"
#include "posix/poll.h"
#include "posix/signals.h"

namespace cresk {
namespace {

// The handler's note is the process's, so each test runs in a process of
// its own, which ends with the status that tells what happened.
class InterruptDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Sends `sig` to this process a tenth of a second from now, from a child,
// so that it comes while this process is in the middle of a wait or write.
void signalSoon(int sig) {
  const pid_t self = getpid();
  if (fork() == 0) {
    usleep(100'000);
    kill(self, sig);
    _exit(0);
  }
}

constexpr int64_t kLong = 20'000'000'000;  // far longer than any test may take

// A wait of twenty seconds; the status it came to.
Status waitLong() {
  PollSet nothing;
  return nothing.wait(kLong);
}

// A signal that came before the wait began ends it at once, as one during
// it does: the wait, in whichever thread, says it was interrupted, and the
// note tells which signal it was.
TEST_F(InterruptDeathTest, EveryWaitEndsInterruptedWhetherTheSignalCameBeforeOrDuring) {
  EXPECT_EXIT(
      {
        handleInterrupts();
        signalSoon(SIGHUP);
        std::atomic<int> interrupted{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) {
          threads.emplace_back([&interrupted] {
            if (waitLong().isInterrupted()) ++interrupted;
          });
        }
        if (waitLong().isInterrupted()) ++interrupted;
        for (std::thread& t : threads) t.join();
        // Every wait from here on ends at once as well.
        const int64_t before = monotonicNow();
        if (waitLong().isInterrupted() && monotonicNow() - before < 5'000'000'000) ++interrupted;
        if (pendingInterrupt() != SIGHUP || interruptSignalName(SIGHUP) != "SIGHUP") _exit(3);
        _exit(interrupted.load() == 5 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A write to a reader that has stopped reading blocks; an interrupt ends
// it, and a write begun once one is pending does not start.
TEST_F(InterruptDeathTest, AWriteThatBlocksEndsInterrupted) {
  EXPECT_EXIT(
      {
        handleInterrupts();
        Result<Pipe> pipe = makePipe();
        if (!pipe.ok()) _exit(98);
        signalSoon(SIGTERM);
        // Far more than the pipe holds.
        if (!writeAll(pipe->Write.get(), std::string(1 << 20, 'x')).isInterrupted()) _exit(3);
        Result<Pipe> other = makePipe();
        if (!other.ok()) _exit(98);
        if (!writeAll(other->Write.get(), "x").isInterrupted()) _exit(4);
        char c = 0;
        setNonBlocking(other->Read.get(), true);
        _exit(readSome(other->Read.get(), &c, 1).ok() ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Once the run has taken the interrupt, for its report, waits and writes
// work again, and the unwinding's own waits never stopped for it.
TEST_F(InterruptDeathTest, TakenTheInterruptStopsCuttingWaitsAndWritesShort) {
  EXPECT_EXIT(
      {
        handleInterrupts();
        kill(getpid(), SIGINT);
        PollSet grace;
        if (!grace.waitThroughInterrupt(50'000'000).ok()) _exit(3);
        if (takeInterrupt() != SIGINT || pendingInterrupt() != 0) _exit(4);
        PollSet nothing;
        const int64_t before = monotonicNow();
        if (!nothing.wait(50'000'000).ok() || monotonicNow() - before < 50'000'000) _exit(5);
        Result<Pipe> pipe = makePipe();
        if (!pipe.ok()) _exit(98);
        _exit(writeAll(pipe->Write.get(), "report").ok() ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
}

// A second signal ends the process at once with its own number, whether
// the run is still unwinding or writing its report, and first unlinks the
// files being made that were armed for it and kills the groups it holds.
// (A child of this test is the process, so that both ends can be looked at.)
TEST(SecondSignal, EndsAtOnceUnlinkingWhatIsArmedAndKillingTheGroups) {
  for (bool taken : {false, true}) {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/cresk-signals-XXXXXX";
    std::vector<char> buf(dir.begin(), dir.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir = buf.data();
    const std::string armed = dir + "/armed", disarmed = dir + "/disarmed";
    const pid_t sleeper = fork();
    if (sleeper == 0) {
      setpgid(0, 0);
      execlp("sleep", "sleep", "30", nullptr);
      _exit(127);
    }
    ASSERT_GT(sleeper, 0);
    setpgid(sleeper, sleeper);
    const pid_t run = fork();
    if (run == 0) {
      handleInterrupts();
      UnlinkOnSecondSignal one, two;
      if (one.arm(armed) == nullptr || two.arm(disarmed) == nullptr) _exit(97);
      for (const std::string& f : {armed, disarmed}) {
        if (FILE* out = fopen(f.c_str(), "w")) fclose(out);
      }
      two.disarm();
      killGroupOnSecondSignal(sleeper);
      kill(getpid(), SIGTERM);
      if (taken) takeInterrupt();
      kill(getpid(), SIGINT);
      sleep(20);
      _exit(0);
    }
    ASSERT_GT(run, 0);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << taken;
    struct stat st;
    EXPECT_NE(lstat(armed.c_str(), &st), 0) << taken;
    EXPECT_EQ(lstat(disarmed.c_str(), &st), 0) << taken;
    // Not the test's child's but this process's: the group got SIGKILL.
    ASSERT_EQ(waitpid(sleeper, &status, 0), sleeper);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << taken;
    unlink(disarmed.c_str());
    rmdir(dir.c_str());
  }
}

}  // namespace
}  // namespace cresk
