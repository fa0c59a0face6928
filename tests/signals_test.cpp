#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "posix/signals.h"

namespace cresk {
namespace {

int hookPipe = -1;

void note(const char* what) {
  if (write(hookPipe, what, 1) != 1) _exit(99);
}

struct Ending {
  int Status = -1;    // the exit status, or -1 when killed by a signal
  std::string Hooks;  // what the hooks noted, in order
};

// Runs a child that handles interrupts as cresk does, with `report` as the
// report hook and a stop hook that notes "s", then sends itself SIGTERM.
Ending interruptedChild(void (*report)()) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    hookPipe = fds[1];
    setInterruptReport([] { note("s"); }, report);
    handleInterrupts();
    kill(getpid(), SIGTERM);
    sleep(20);
    _exit(0);
  }
  close(fds[1]);
  Ending e;
  char buf[16];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) e.Hooks.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) e.Status = WEXITSTATUS(status);
  return e;
}

TEST(InterruptReport, StopsFirstThenReportsThenExitsWith128PlusTheSignal) {
  const Ending e = interruptedChild([] { note("r"); });
  EXPECT_EQ(e.Status, 128 + SIGTERM);
  EXPECT_EQ(e.Hooks, "sr");
}

// A report that takes long (here: for ever) is cut short by a second
// signal, which ends the process at once with its own number.
TEST(InterruptReport, ASecondSignalWhileTheReportIsWrittenEndsAtOnce) {
  const Ending e = interruptedChild([] {
    note("r");
    kill(getpid(), SIGINT);
    sleep(20);
    note("x");
  });
  EXPECT_EQ(e.Status, 128 + SIGINT);
  EXPECT_EQ(e.Hooks, "sr");
}

}  // namespace
}  // namespace cresk
