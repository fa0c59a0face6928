#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>

#include "posix/child.h"
#include "posix/clock.h"
#include "posix/error.h"
#include "posix/exit_watch.h"
#include "posix/fd.h"
#include "posix/startup.h"
#include "test_support.h"

namespace cresk {
namespace {

using testing_support::isOk;

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

SpawnRequest requestOf(std::vector<std::string> argv) {
  SpawnRequest request;
  request.Path = argv.front();
  request.Argv = std::move(argv);
  return request;
}

// Closes our copy of the pipe's write end, reads what the child writes to the
// other copy until it closes, then waits up to ten seconds for the child to
// exit and reaps it; false when it did not exit in time.
bool readUntilExit(Pipe& out, Child& child, std::string* got) {
  out.Write.reset();
  *got = testing_support::readAll(out.Read.get());
  if (!child.waitForExit(monotonicNow() + 10'000'000'000)) return false;
  child.reap();
  return true;
}

TEST(Fd, ClosesOnceWhenItsLastOwnerGoes) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd first(raw);
    Fd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    Fd third;
    third = std::move(second);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    Fd owner(raw);
    EXPECT_EQ(owner.release(), raw);
  }
  EXPECT_TRUE(isOpen(raw));
  ::close(raw);
}

TEST(MakePipe, BothEndsCloseOnExecAndCarryData) {
  Result<Pipe> madeP = makePipe();
  ASSERT_TRUE(madeP.ok()) << madeP.status().text();
  Pipe& p = *madeP;
  std::string err;
  EXPECT_TRUE(fcntl(p.Read.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(p.Write.get(), F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(write(p.Write.get(), "hi", 2), 2);
  char buf[2];
  ASSERT_EQ(read(p.Read.get(), buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "hi");
}

TEST(IgnoreSigpipe, AWriteToAPipeWithoutReaderFailsInstead) {
  ignoreSigpipe();
  Result<Pipe> madeP = makePipe();
  ASSERT_TRUE(madeP.ok()) << madeP.status().text();
  Pipe& p = *madeP;
  std::string err;
  p.Read.reset();
  EXPECT_EQ(write(p.Write.get(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(WriteAll, WaitsForRoomOnANonBlockingDescriptor) {
  Result<Pipe> madeP = makePipe();
  ASSERT_TRUE(madeP.ok()) << madeP.status().text();
  Pipe& p = *madeP;
  std::string err;
  ASSERT_TRUE(setNonBlocking(p.Write.get(), true).ok());
  // Four times what the pipe holds: the writer must wait for the reader.
  const std::string text(4 * 65536, 'x');
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(p.Read.get(), buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<size_t>(n));
      usleep(100);
    }
  });
  EXPECT_TRUE(writeAll(p.Write.get(), text).ok());
  p.Write.reset();
  reader.join();
  EXPECT_EQ(got.size(), text.size());
}

// The result of each descriptor call says what it came to, without errno:
// the end, no data yet, a reader gone, a descriptor that is not open.
TEST(Descriptors, ReadsWritesAndSettingsGiveTheirOutcomeAsAValue) {
  Result<Pipe> made = makePipe();
  ASSERT_TRUE(made.ok()) << made.status().text();
  Pipe& p = *made;
  ASSERT_TRUE(setNonBlocking(p.Read.get(), true).ok());
  char buf[8];
  const Result<size_t> empty = readSome(p.Read.get(), buf, sizeof buf);
  EXPECT_TRUE(empty.status().wouldBlock()) << empty.status().text();

  const Result<size_t> wrote = writeSome(p.Write.get(), "ab", 2);
  ASSERT_TRUE(wrote.ok()) << wrote.status().text();
  EXPECT_EQ(*wrote, 2u);
  const Result<size_t> got = readSome(p.Read.get(), buf, sizeof buf);
  ASSERT_TRUE(got.ok()) << got.status().text();
  EXPECT_EQ(std::string(buf, *got), "ab");

  p.Write.reset();
  const Result<size_t> end = readSome(p.Read.get(), buf, sizeof buf);
  ASSERT_TRUE(end.ok()) << end.status().text();
  EXPECT_EQ(*end, 0u);

  ignoreSigpipe();
  Result<Pipe> other = makePipe();
  ASSERT_TRUE(other.ok());
  other->Read.reset();
  const Status broken = writeAll(other->Write.get(), "x");
  EXPECT_TRUE(broken.failed());
  EXPECT_EQ(broken.code(), EPIPE);
  EXPECT_EQ(broken.text(), "write: Broken pipe");

  const Status closed = setNonBlocking(-1, true);
  EXPECT_EQ(closed.code(), EBADF);
  EXPECT_FALSE(closed.wouldBlock());
  EXPECT_EQ(readSome(-1, buf, 1).status().text(), "read: Bad file descriptor");
}

TEST(Status, TextAndExhaustionFollowFromTheCode) {
  struct Case {
    Status Of;
    std::string_view Text;
    bool Exhausted;
    bool WouldBlock;
  };
  const Case cases[] = {
      {Status(), "", false, false},
      {Status::interrupted(), "interrupted", false, false},
      {Status::failure("pipe", "", EMFILE), "pipe: Too many open files", true, false},
      {Status::failure("open", "/x", ENFILE), "open /x: Too many open files in system", true,
       false},
      {Status::failure("fork/exec", "/bin/sh", EAGAIN),
       "fork/exec /bin/sh: Resource temporarily unavailable", true, true},
      {Status::failure("open", "/x", ENOENT), "open /x: No such file or directory", false, false},
      {Status::failure("", "", ENOENT), "No such file or directory", false, false},
      // The layer's own refusals, in words of their own, are never exhaustion.
      {Status::refused("", "/x", "not a regular file"), "/x: not a regular file", false, false},
      {Status::refused("mkdtemp", "t", "cannot determine the working directory"),
       "mkdtemp t: cannot determine the working directory", false, false},
      {Status::refused("", "", "not found in PATH"), "not found in PATH", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Of.text(), c.Text);
    EXPECT_EQ(c.Of.exhausted(), c.Exhausted) << c.Text;
    EXPECT_EQ(c.Of.wouldBlock(), c.WouldBlock) << c.Text;
    EXPECT_EQ(c.Of.ok(), c.Text.empty()) << c.Text;
  }
  // A failure whose cause the caller knows (its own content source) has no
  // text, and is still a failure.
  EXPECT_TRUE(Status::refused("", "", "").failed());
  EXPECT_EQ(Status::refused("", "", "").text(), "");
  EXPECT_TRUE(Status::interrupted().isInterrupted());
  EXPECT_FALSE(Status::interrupted().failed());
  EXPECT_EQ(Status::failure("open", "/x", ENOENT).path(), "/x");
}

TEST(Saturating, HoldsAtTheInt64Range) {
  struct Case {
    int64_t a, b, sum, product;
  };
  const Case cases[] = {
      {2, 3, 5, 6},
      {-2, 3, 1, -6},
      {INT64_MAX, 1, INT64_MAX, INT64_MAX},
      {INT64_MAX, 2, INT64_MAX, INT64_MAX},
      {INT64_MIN, -1, INT64_MIN, INT64_MAX},
      {INT64_MAX, -2, INT64_MAX - 2, INT64_MIN},
      {INT64_MIN, 2, INT64_MIN + 2, INT64_MIN},
      {10'000'000'000, 10'000'000'000, 20'000'000'000, INT64_MAX},
      {0, INT64_MIN, INT64_MIN, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(saturatingMul(c.a, c.b), c.product) << c.a << " * " << c.b;
  }
}

TEST(PollMs, RoundsUpAndStaysInPollRange) {
  EXPECT_EQ(pollMs(-1'000'000), 0);
  EXPECT_EQ(pollMs(INT64_MIN), 0);
  EXPECT_EQ(pollMs(0), 0);
  EXPECT_EQ(pollMs(INT64_MAX), INT_MAX);
  // Rounded up: a nanosecond is not a wait of 0, a busy loop.
  EXPECT_EQ(pollMs(1), 1);
  EXPECT_EQ(pollMs(1'500'000), 2);
  EXPECT_EQ(pollMs(2'000'000), 2);
}

TEST(PlatformError, NamesOperationPathAndReason) {
  EXPECT_EQ(platformError("pipe", "", EMFILE), "pipe: Too many open files");
  EXPECT_EQ(platformError("fork/exec", "/bin/sh", ENOENT),
            "fork/exec /bin/sh: No such file or directory");
}

TEST(SpawnChild, FailuresNameTheProgramOrTheDirectory) {
  EXPECT_EQ(spawnChild(requestOf({"/nonexistent/prog"})).status().text(),
            "fork/exec /nonexistent/prog: No such file or directory");

  SpawnRequest request = requestOf({"/bin/sh", "-c", "true"});
  request.Dir = "/nonexistent-dir";
  EXPECT_EQ(spawnChild(request).status().text(),
            "chdir /nonexistent-dir: No such file or directory");

  const Result<Child> refused = spawnChild(requestOf({"/dev/null"}));
  EXPECT_EQ(refused.status().text(), "fork/exec /dev/null: Permission denied");
  EXPECT_EQ(refused->pid(), -1);
}

TEST(SpawnChild, StartsALeaderOfItsOwnGroupWithTheGivenEnvironmentAndDirectory) {
  Result<Pipe> madeOut = makePipe();
  ASSERT_TRUE(madeOut.ok()) << madeOut.status().text();
  Pipe& out = *madeOut;
  SpawnRequest request = requestOf({"/bin/sh", "-c", "echo \"$$ $(cut -d' ' -f5 /proc/$$/stat) $V $(pwd)\""});
  request.Env = {"V=value", "PATH=/usr/bin:/bin"};
  request.Dir = "/";
  request.Stdout = out.Write.get();
  Result<Child> spawned = spawnChild(request);
  ASSERT_TRUE(isOk(spawned.status()));
  Child& child = *spawned;
  std::string got;
  ASSERT_TRUE(readUntilExit(out, child, &got));
  EXPECT_TRUE(WIFEXITED(child.status()));
  std::string pid = std::to_string(child.pid());
  EXPECT_EQ(got, pid + " " + pid + " value /\n");
}

TEST(SpawnChild, StandardDescriptorsStandInEvenWhenTheSourcesAreLow) {
  // With the tester's own 0 and 1 handed over as sources, nothing may be
  // clobbered by the child's rearrangement.
  Result<Pipe> madeOut = makePipe();
  ASSERT_TRUE(madeOut.ok()) << madeOut.status().text();
  Pipe& out = *madeOut;
  int savedOut = fcntl(1, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(savedOut, 0);
  ASSERT_EQ(dup2(out.Write.get(), 1), 1);
  SpawnRequest request = requestOf({"/bin/sh", "-c", "ls /proc/$$/fd; echo gone >&2"});
  request.Env = {"PATH=/usr/bin:/bin"};
  request.Stdin = -1;
  request.Stdout = 1;
  Result<Child> spawned = spawnChild(request);
  dup2(savedOut, 1);
  ::close(savedOut);
  ASSERT_TRUE(isOk(spawned.status()));
  Child& child = *spawned;
  std::string got;
  ASSERT_TRUE(readUntilExit(out, child, &got));
  EXPECT_EQ(got, "0\n1\n2\n");
}

TEST(SpawnChild, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  // Whatever this thread blocks or ignores stays here.
  ignoreSigpipe();
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  Result<Pipe> madeOut = makePipe();
  ASSERT_TRUE(madeOut.ok()) << madeOut.status().text();
  Pipe& out = *madeOut;
  SpawnRequest request = requestOf({"/usr/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
  request.Stdout = out.Write.get();
  Result<Child> spawned = spawnChild(request);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_TRUE(isOk(spawned.status()));
  Child& child = *spawned;
  std::string got;
  ASSERT_TRUE(readUntilExit(out, child, &got));
  size_t ign = got.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << got;
  uint64_t ignored = std::stoull(got.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(got.substr(0, ign), "SigBlk:\t0000000000000000\n");
  EXPECT_EQ(ignored, 0u) << got;
}

TEST(Child, BoundedWaitKillAndReap) {
  Result<Child> spawned = spawnChild(requestOf({"/bin/sleep", "30"}));
  ASSERT_TRUE(isOk(spawned.status()));
  Child& child = *spawned;
  EXPECT_FALSE(child.waitForExit(monotonicNow() + 50'000'000));
  child.killGroup();
  ASSERT_TRUE(child.waitForExit(monotonicNow() + 10'000'000'000));
  EXPECT_FALSE(child.reaped());
  child.reap();
  EXPECT_TRUE(child.reaped());
  EXPECT_TRUE(WIFSIGNALED(child.status()));
  EXPECT_EQ(WTERMSIG(child.status()), SIGKILL);
}

// A signal (SIGCHLD, for the exit watch) cuts a wait short; the wait goes on.
bool pollsReadable(int fd, int ms) {
  const int64_t deadline = monotonicNow() + int64_t{ms} * 1'000'000;
  struct pollfd p = {fd, POLLIN, 0};
  int rc;
  while ((rc = poll(&p, 1, pollMs(deadline - monotonicNow()))) < 0 && errno == EINTR) {
  }
  return rc == 1;
}

// Each child's exit descriptor (a pidfd, or the exit watch's pipe where
// there is none) turns readable when that child ends, and only then.
TEST(Child, ExitFdTurnsReadableForTheChildThatEndedOnly) {
  Child children[3];
  for (Child& c : children) {
    Result<Child> spawned = spawnChild(requestOf({"/bin/sleep", "30"}));
    ASSERT_TRUE(isOk(spawned.status()));
    c = std::move(*spawned);
  }
  for (Child& c : children) ASSERT_GE(c.exitFd(), 0);
  children[1].killGroup();
  EXPECT_TRUE(pollsReadable(children[1].exitFd(), 10'000));
  EXPECT_FALSE(pollsReadable(children[0].exitFd(), 50));
  EXPECT_FALSE(pollsReadable(children[2].exitFd(), 0));
  children[1].reap();
  EXPECT_EQ(WTERMSIG(children[1].status()), SIGKILL);
}

TEST(ExitWatch, SeesAChildThatEndedBeforeTheWatch) {
  Result<Child> spawned = spawnChild(requestOf({"/bin/sh", "-c", "exit 4"}));
  ASSERT_TRUE(isOk(spawned.status()));
  Child& child = *spawned;
  ASSERT_TRUE(child.waitForExit(monotonicNow() + 10'000'000'000));
  Fd exited;
  ASSERT_TRUE(isOk(watchChildExit(child.pid(), &exited)));
  EXPECT_TRUE(pollsReadable(exited.get(), 10'000));
  unwatchChildExit(child.pid());
  // Not reaped by the watch: the status is still there to collect.
  child.reap();
  EXPECT_EQ(WEXITSTATUS(child.status()), 4);
}

// finish is the one way a child's life ends: a child left to end on its own
// is waited for, a killed one takes its whole group along, and either way
// it is reaped exactly once, tracked by the interrupt registry or not.
TEST(Child, FinishWaitsOrKillsThenReapsOnce) {
  for (bool tracked : {false, true}) {
    SpawnRequest exits = requestOf({"/bin/sh", "-c", "exit 3"});
    exits.Tracked = tracked;
    Result<Child> spawned = spawnChild(exits);
    ASSERT_TRUE(isOk(spawned.status()));
    Child& done = *spawned;
    done.finish(false);
    ASSERT_TRUE(done.reaped()) << tracked;
    EXPECT_EQ(WEXITSTATUS(done.status()), 3) << tracked;

    // The shell's own child is in its group and goes with it.
    SpawnRequest sleeps = requestOf({"/bin/sh", "-c", "sleep 30 & echo $!; wait"});
    sleeps.Tracked = tracked;
    Result<Pipe> madeOut = makePipe();
    ASSERT_TRUE(madeOut.ok()) << madeOut.status().text();
    Pipe& out = *madeOut;
    sleeps.Stdout = out.Write.get();
    Result<Child> spawnedShell = spawnChild(sleeps);
    ASSERT_TRUE(isOk(spawnedShell.status()));
    Child& killed = *spawnedShell;
    out.Write.reset();
    std::string line;
    char c;
    while (read(out.Read.get(), &c, 1) == 1 && c != '\n') line += c;
    const pid_t grandchild = static_cast<pid_t>(std::stol(line));
    // Reaped only if it died within the kill's grace.
    killed.finish(true);
    ASSERT_TRUE(killed.reaped()) << tracked;
    EXPECT_EQ(WTERMSIG(killed.status()), SIGKILL) << tracked;
    killed.finish(true);  // nothing left to do
    EXPECT_TRUE(killed.reaped());
    // The grandchild is left to init, so it may stay a while as a zombie.
    auto alive = [&] {
      const std::string stat = testing_support::readText("/proc/" + std::to_string(grandchild) + "/stat");
      const size_t paren = stat.rfind(')');
      return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] != 'Z';
    };
    for (int i = 0; i < 200 && alive(); ++i) usleep(5000);
    EXPECT_FALSE(alive()) << tracked;
  }
}

TEST(Child, DroppingAnUnreapedChildKillsItsGroup) {
  pid_t pid;
  {
    Result<Child> spawned = spawnChild(requestOf({"/bin/sleep", "30"}));
    ASSERT_TRUE(isOk(spawned.status()));
    pid = spawned->pid();
    ASSERT_EQ(kill(pid, 0), 0);
  }
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// The C libraries word some errors differently (musl says "Symbolic link
// loop"); the texts users see are the same on every system.
TEST(ErrorText, IsWordedAlikeOnEverySystem) {
  const struct {
    int Errnum;
    const char* Text;
  } cases[] = {
      {ELOOP, "Too many levels of symbolic links"},
      {EMFILE, "Too many open files"},
      {EBUSY, "Device or resource busy"},
      {ENOENT, "No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorText(c.Errnum), c.Text) << c.Errnum;
  EXPECT_EQ(platformError("open", "/x", ELOOP), "open /x: Too many levels of symbolic links");
  EXPECT_FALSE(errorText(ENOTSOCK).empty());  // one the table leaves to the system
}

}  // namespace
}  // namespace cresk
