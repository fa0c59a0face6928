#include "posix/child.h"

#include "cresk_features.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if CRESK_HAVE_PIDFD_OPEN
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "posix/cleanup.h"
#include "posix/clock.h"
#include "posix/error.h"
#include "posix/exit_watch.h"
#include "posix/poll.h"
#include "posix/startup.h"

// posix_spawn alone can start the shell where it can also set the shell's
// working directory and, from outside, its open-file limit; elsewhere the
// child is vforked and sets both itself before the exec.
#define CRESK_START_BY_SPAWN (CRESK_HAVE_SPAWN_ADDCHDIR && CRESK_HAVE_PRLIMIT)

namespace cresk {

static_assert(std::is_same_v<pid_t, ProcessId>, "ProcessId must be the system's pid_t");

namespace {

// How long a killed child gets to die before it is left behind as a zombie.
constexpr int64_t kKillGraceNs = 1'000'000'000;

// A descriptor below 3 would be overwritten by the child's own dup2 onto 0,
// 1 or 2 before it is used, so such a source is first moved above 2.
Status liftAboveStandard(int* fd, Fd* holder) {
  if (*fd > 2) return {};
  holder->reset(fcntl(*fd, F_DUPFD_CLOEXEC, 3));
  if (!holder->valid()) return Status::fromErrno("fcntl");
  *fd = holder->get();
  return {};
}

int openPidfd(pid_t pid) {
#if CRESK_HAVE_PIDFD_OPEN
  // A pidfd is always close-on-exec.
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Waits until `pid` has ended or `deadline` has passed, on `exitFd`, which
// polls readable once it has ended, or, when `interruptible`, until an
// interrupt is pending; leaves it unreaped. True once it has ended.
bool waitForChildExit(pid_t pid, int exitFd, int64_t deadline, bool interruptible) {
  for (;;) {
    if (childHasEnded(pid)) return true;
    const int64_t left = saturatingSub(deadline, monotonicNow());
    if (left <= 0) return false;
    PollSet ended;
    ended.addReadable(exitFd);
    const Status waited = interruptible ? ended.wait(left) : ended.waitThroughInterrupt(left);
    if (waited.isInterrupted()) return childHasEnded(pid);
  }
}

// Everything the child needs, made before it starts: a forked child may not
// allocate, since another thread may have held the allocator's lock.
struct Launch {
  const char* Path;
  char* const* Argv;
  char* const* Envp;
  const char* Dir;  // null: the tester's
  int In, Out, Err;
  const struct rlimit* Limit;  // null: the tester's own
};

#if CRESK_START_BY_SPAWN

// posix_spawn's two attribute objects, destroyed on every way out.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

#if CRESK_HAVE_SIGRTMIN
// sigfillset leaves out the C library's internal signals (32 and 33, below
// SIGRTMIN), and posix_spawn would then start the child with them ignored.
// Set by their bits, they get their default action like every other signal.
void addLibcInternalSignals(sigset_t* set) {
  constexpr int kBitsPerWord = 8 * sizeof(unsigned long);
  auto* words = reinterpret_cast<unsigned long*>(set);
  for (int sig = 32; sig < SIGRTMIN; ++sig) {
    words[(sig - 1) / kBitsPerWord] |= 1UL << ((sig - 1) % kBitsPerWord);
  }
}
#endif

// Starts the child with posix_spawn; 0 or the error number. A failed chdir
// and a failed exec are reported alike; `*chdirFailed` tells them apart.
int start(const Launch& launch, pid_t* pid, bool* chdirFailed) {
  SpawnActions fa;
  posix_spawn_file_actions_adddup2(&fa.actions, launch.In, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, launch.Out, 1);
  posix_spawn_file_actions_adddup2(&fa.actions, launch.Err, 2);
#if CRESK_HAVE_SPAWN_ADDCLOSEFROM
  // Descriptors the tester itself inherited without close-on-exec stay out.
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
#endif
  if (launch.Dir != nullptr) posix_spawn_file_actions_addchdir_np(&fa.actions, launch.Dir);

  SpawnAttr sa;
  sigset_t all, none;
  sigfillset(&all);
#if CRESK_HAVE_SIGRTMIN
  addLibcInternalSignals(&all);
#endif
  sigemptyset(&none);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                         POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  posix_spawnattr_setsigmask(&sa.attr, &none);

  const int rc = posix_spawn(pid, launch.Path, &fa.actions, &sa.attr, launch.Argv, launch.Envp);
  if (rc != 0) {
    *chdirFailed = launch.Dir != nullptr && access(launch.Dir, X_OK) != 0;
    return *chdirFailed ? errno : rc;
  }
  // A child that reads its commands from a pipe nobody has written to yet
  // cannot have started anything, so all it starts gets the original limit.
  if (launch.Limit != nullptr) prlimit(*pid, RLIMIT_NOFILE, launch.Limit, nullptr);
  return 0;
}

#else  // !CRESK_START_BY_SPAWN

// Why the child did not reach its program: written by the child into the
// parent's memory, which it shares until its exec; all zero after an exec.
struct ForkFailure {
  volatile int ChdirFailed;
  volatile int Errnum;
};

// The child's way to the program. Only async-signal-safe calls, on what
// the parent prepared: the child shares the parent's memory, and the other
// threads' locks are in whatever state they are in. Its signal dispositions,
// descriptors and working directory are its own.
[[noreturn]] void execInChild(const Launch& launch, ForkFailure* failure) {
  setpgid(0, 0);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // SIGKILL and SIGSTOP refuse, and so do the C library's own signals,
  // whose handlers the exec resets; every other signal gets its default.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  if (launch.Limit != nullptr) setrlimit(RLIMIT_NOFILE, launch.Limit);
  if (dup2(launch.In, 0) < 0 || dup2(launch.Out, 1) < 0 || dup2(launch.Err, 2) < 0) {
    failure->Errnum = errno;
  } else if (launch.Dir != nullptr && chdir(launch.Dir) != 0) {
    failure->ChdirFailed = 1;
    failure->Errnum = errno;
  } else {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(launch.Path, launch.Argv, launch.Envp);
    failure->Errnum = errno;
  }
  _exit(127);
}

// vfork, not fork: the child borrows the parent's memory until its exec
// (this thread waits meanwhile), so nothing is copied however many threads
// and pages the tester has; a fork in a parallel run of thousands of files
// copies milliseconds' worth of page tables each time. The child runs only
// execInChild, which never returns here.
pid_t borrowingFork(const Launch& launch, ForkFailure* failure) {
  const pid_t pid = vfork();
  if (pid == 0) execInChild(launch, failure);
  return pid;
}

// Starts the child; 0 or the error number. A child that failed before its
// exec has ended (unreaped) when this returns, and `*chdirFailed` says
// whether its working directory was the cause.
int start(const Launch& launch, pid_t* pid, bool* chdirFailed) {
  ForkFailure failure = {0, 0};
  // Blocked, so that no handler runs in the child, in the parent's memory,
  // before its signals are reset; its mask is emptied just before the exec.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  *pid = borrowingFork(launch, &failure);
  const int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (*pid < 0) return forkErr;
  *chdirFailed = failure.ChdirFailed != 0;
  return failure.Errnum;
}

#endif  // CRESK_START_BY_SPAWN

}  // namespace

namespace {

// Ends a child that started but cannot be handed over: killed, untracked
// and reaped at once.
void discard(pid_t pid, bool tracked) {
  ::kill(-pid, SIGKILL);
  if (tracked) untrackProcessGroup(pid);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    dispose();
    pid_ = other.pid_;
    exitFd_ = std::move(other.exitFd_);
    exited_ = other.exited_;
    reaped_ = other.reaped_;
    tracked_ = other.tracked_;
    watched_ = other.watched_;
    status_ = other.status_;
    other.pid_ = -1;
    other.tracked_ = false;
    other.watched_ = false;
  }
  return *this;
}

Child::~Child() { dispose(); }

void Child::dispose() {
  finish(true);
  // A killed child that did not die in time stays a zombie, unwatched.
  if (watched_) unwatchChildExit(pid_);
  watched_ = false;
  pid_ = -1;
  exitFd_.reset();
}

void Child::finish(bool kill) {
  if (pid_ <= 0 || reaped_) return;
  // A child waited for without a kill is killed all the same once an
  // interrupt ends the wait; the grace of a killed one is no wait that an
  // interrupt cuts short, for it is the unwinding.
  bool ended = !kill && waitForExit(INT64_MAX);
  if (!ended) {
    killGroup();
    if (!exited_) {
      exited_ = waitForChildExit(pid_, exitFd_.get(), saturatingAdd(monotonicNow(), kKillGraceNs),
                                 false);
    }
    ended = exited_;
  }
  // Untracked before the reap, while the group's id cannot yet be reused.
  if (tracked_) {
    untrackProcessGroup(pid_);
    tracked_ = false;
  }
  if (ended) reap();
}

bool Child::waitForExit(int64_t deadline) {
  if (pid_ <= 0 || exited_) return true;
  exited_ = waitForChildExit(pid_, exitFd_.get(), deadline, true);
  return exited_;
}

void Child::reap() {
  if (pid_ <= 0 || reaped_) return;
  if (watched_) {
    unwatchChildExit(pid_);
    watched_ = false;
  }
  for (;;) {
    int status = 0;
    pid_t got = waitpid(pid_, &status, 0);
    if (got == pid_) {
      status_ = status;
      break;
    }
    if (got < 0 && errno != EINTR) break;
  }
  exited_ = true;
  reaped_ = true;
  exitFd_.reset();
}

void Child::killGroup() {
  // Never kill(-1) or kill(0), and never a group whose id may be reused.
  if (pid_ > 1 && !reaped_) ::kill(-pid_, SIGKILL);
}

std::string waitStatusText(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

Result<Child> spawnChild(const SpawnRequest& request) {
#if !CRESK_HAVE_SPAWN_ADDCLOSEFROM
  // Nothing here closes the descriptors above 2 in the child, so those the
  // tester inherited without close-on-exec are given it, once; all that it
  // opens itself is close-on-exec already.
  static std::once_flag inherited;
  std::call_once(inherited, [] { markDescriptorsCloseOnExec(3); });
#endif
  // Opened only for a stream the request leaves to it: a shell started at
  // few descriptors has none to spare.
  const bool needsNull = request.Stdin < 0 || request.Stdout < 0 || request.Stderr < 0;
  Fd devNull(needsNull ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1);
  if (needsNull && !devNull.valid()) return Status::fromErrno("open", "/dev/null");
  int in = request.Stdin >= 0 ? request.Stdin : devNull.get();
  int out = request.Stdout >= 0 ? request.Stdout : devNull.get();
  int errFd = request.Stderr >= 0 ? request.Stderr : devNull.get();
  Fd liftedIn, liftedOut, liftedErr;
  for (auto [fd, holder] : {std::pair{&in, &liftedIn}, {&out, &liftedOut}, {&errFd, &liftedErr}}) {
    if (Status lifted = liftAboveStandard(fd, holder); !lifted.ok()) return lifted;
  }

  std::vector<char*> argv;
  argv.reserve(request.Argv.size() + 1);
  for (const std::string& a : request.Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(request.Env.size() + 1);
  for (const std::string& e : request.Env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::optional<OpenFileLimit> original = originalOpenFileLimit();
  struct rlimit limit;
  if (original) {
    limit.rlim_cur = static_cast<rlim_t>(original->Soft);
    limit.rlim_max = static_cast<rlim_t>(original->Hard);
  }
  const Launch launch = {request.Path.c_str(), argv.data(), envp.data(),
                         request.Dir.empty() ? nullptr : request.Dir.c_str(), in, out, errFd,
                         original ? &limit : nullptr};

  pid_t pid = -1;
  int rc = 0;
  bool chdirFailed = false;
  {
    // Released before the registry is taken: a replaceFile holds the
    // registry while it waits for this lock.
    auto spawning = lockForSpawn();
    rc = start(launch, &pid, &chdirFailed);
  }
  // A shell killed before it is tracked here has had no script yet: it
  // reads the end of its input once the tester is gone, and ends.
  if (request.Tracked && rc == 0) trackProcessGroup(pid);
#if !CRESK_START_BY_SPAWN
  // A child that failed before its exec has ended already.
  if (rc != 0 && pid > 0) discard(pid, false);
#endif
  if (rc != 0) {
    return chdirFailed ? Status::failure("chdir", request.Dir, rc)
                       : Status::failure("fork/exec", request.Path, rc);
  }

  // The child has its copies; ours go before the exit descriptor is made,
  // so that a shell needs as few descriptors at once as it can.
  devNull.reset();
  liftedIn.reset();
  liftedOut.reset();
  liftedErr.reset();
  for (Fd* fd : request.ChildOnly) fd->reset();

  Child started;
  started.pid_ = pid;
  started.tracked_ = request.Tracked;
  started.exitFd_.reset(openPidfd(pid));
  if (!started.exitFd_.valid()) {
    // No pidfd from this kernel (or none built in): the watch stands in.
    if (Status watched = watchChildExit(pid, &started.exitFd_); !watched.ok()) {
      started.pid_ = -1;
      discard(pid, request.Tracked);
      return watched;
    }
    started.watched_ = true;
  }
  return started;
}

}  // namespace cresk
