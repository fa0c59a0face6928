#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "posix/fd.h"
#include "posix/poll.h"
#include "posix/signals.h"

namespace cresk {
namespace {

// Each test's process handles interrupts as cresk does, so each runs in a
// process of its own.
class InterruptDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// What a hook did, on standard error, where the death test reads it.
void note(const char* what) {
  if (write(STDERR_FILENO, what, 1) != 1) _exit(99);
}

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

// How the process takes the signals: the one thread itself, or a thread of
// their own.
enum class Taker { OneThread, OwnThread };

void handleWith(Taker taker, void (*report)()) {
  setInterruptReport([] { note("s"); }, report);
  handleInterrupts();
  if (taker == Taker::OwnThread) interruptsToThread();
}

// A wait that the process does not end itself: with a thread of their own,
// a plain sleep; with the one thread, a wait of the kind the run's are.
[[noreturn]] void waitLong(Taker taker) {
  if (taker == Taker::OwnThread) {
    sleep(20);
  } else {
    PollSet nothing;
    nothing.wait(20'000'000'000);
  }
  _exit(0);
}

class EitherTaker : public InterruptDeathTest, public ::testing::WithParamInterface<Taker> {};

INSTANTIATE_TEST_SUITE_P(Takers, EitherTaker, ::testing::Values(Taker::OneThread, Taker::OwnThread),
                         [](const auto& info) {
                           return std::string(info.param == Taker::OneThread ? "OneThread" : "OwnThread");
                         });

TEST_P(EitherTaker, StopsFirstThenReportsThenExitsWith128PlusTheSignal) {
  EXPECT_EXIT(
      {
        handleWith(GetParam(), [] { note("r"); });
        kill(getpid(), SIGTERM);
        waitLong(GetParam());
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "^sr$");
}

// The signal comes while the wait is under way, not before it.
TEST_P(EitherTaker, EndsAWaitUnderWay) {
  EXPECT_EXIT(
      {
        handleWith(GetParam(), [] { note("r"); });
        signalSoon(SIGHUP);
        waitLong(GetParam());
      },
      ::testing::ExitedWithCode(128 + SIGHUP), "^sr$");
}

// A report that takes long (here: for ever) is cut short by a second
// signal, which ends the process at once with its own number.
TEST_P(EitherTaker, ASecondSignalWhileTheReportIsWrittenEndsAtOnce) {
  EXPECT_EXIT(
      {
        handleWith(GetParam(), [] {
          note("r");
          kill(getpid(), SIGINT);
          sleep(20);
          note("x");
        });
        kill(getpid(), SIGTERM);
        waitLong(GetParam());
      },
      ::testing::ExitedWithCode(128 + SIGINT), "^sr$");
}

// So is one that came while the shells were killed, before the report.
TEST_P(EitherTaker, ASecondSignalDuringTheCleanUpEndsItBeforeTheReport) {
  EXPECT_EXIT(
      {
        setInterruptReport(
            [] {
              note("s");
              kill(getpid(), SIGINT);
            },
            [] { note("r"); });
        handleInterrupts();
        if (GetParam() == Taker::OwnThread) interruptsToThread();
        kill(getpid(), SIGTERM);
        waitLong(GetParam());
      },
      ::testing::ExitedWithCode(128 + SIGINT), "^s$");
}

// A write to a reader that has stopped reading blocks; an interrupt still
// ends the run.
TEST_F(InterruptDeathTest, OneThreadEndsAWriteThatBlocks) {
  EXPECT_EXIT(
      {
        handleWith(Taker::OneThread, [] { note("r"); });
        Result<Pipe> pipe = makePipe();
        if (!pipe.ok()) _exit(98);
        signalSoon(SIGTERM);
        writeAll(pipe->Write.get(), std::string(1 << 20, 'x'));  // far more than the pipe holds
        _exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "^sr$");
}

// One noted while the process had one thread is acted on when a thread
// of their own is to take over, before any other thread starts.
TEST_F(InterruptDeathTest, ANotedOneIsActedOnWhenAThreadTakesOver) {
  EXPECT_EXIT(
      {
        handleWith(Taker::OneThread, [] { note("r"); });
        kill(getpid(), SIGTERM);
        interruptsToThread();
        note("x");
        _exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "^sr$");
}

}  // namespace
}  // namespace cresk
