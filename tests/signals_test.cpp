#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "posix/signals.h"

namespace cresk {
namespace {

// Each test's process handles interrupts as cresk does, so each runs in a
// process of its own.
class InterruptReportDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// What a hook did, on standard error, where the death test reads it.
void note(const char* what) {
  if (write(STDERR_FILENO, what, 1) != 1) _exit(99);
}

// Handles interrupts with a stop hook that notes "s" and `report`, then
// sends itself SIGTERM and waits for the interrupt thread to end it.
[[noreturn]] void interruptedWith(void (*report)()) {
  setInterruptReport([] { note("s"); }, report);
  handleInterrupts();
  kill(getpid(), SIGTERM);
  sleep(20);
  _exit(0);
}

TEST_F(InterruptReportDeathTest, StopsFirstThenReportsThenExitsWith128PlusTheSignal) {
  EXPECT_EXIT(interruptedWith([] { note("r"); }), ::testing::ExitedWithCode(128 + SIGTERM), "sr");
}

// A report that takes long (here: for ever) is cut short by a second
// signal, which ends the process at once with its own number.
TEST_F(InterruptReportDeathTest, ASecondSignalWhileTheReportIsWrittenEndsAtOnce) {
  EXPECT_EXIT(interruptedWith([] {
                note("r");
                kill(getpid(), SIGINT);
                sleep(20);
                note("x");
              }),
              ::testing::ExitedWithCode(128 + SIGINT), "sr");
}

}  // namespace
}  // namespace cresk
