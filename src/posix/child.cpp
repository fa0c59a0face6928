#include "posix/child.h"

#include "cresk_features.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if CRESK_HAVE_PIDFD_OPEN
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdint>

#include "posix/cleanup.h"
#include "posix/clock.h"
#include "posix/error.h"
#include "posix/startup.h"

namespace cresk {
namespace {

// How long a killed child gets to die before it is left behind as a zombie.
constexpr int64_t kKillGraceNs = 1'000'000'000;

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

// A descriptor below 3 would be overwritten by the child's own dup2 onto 0,
// 1 or 2 before it is used, so such a source is first moved above 2.
bool liftAboveStandard(int* fd, Fd* holder, std::string* err, int* errnum) {
  if (*fd > 2) return true;
  holder->reset(fcntl(*fd, F_DUPFD_CLOEXEC, 3));
  if (!holder->valid()) {
    *errnum = errno;
    *err = platformError("fcntl", "", *errnum);
    return false;
  }
  *fd = holder->get();
  return true;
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

// True when `pid` has ended (or is not ours to wait for); leaves it unreaped.
bool childHasEnded(pid_t pid) {
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid != 0;
    }
    if (errno != EINTR) return true;  // ECHILD: nothing left to wait for
  }
}

}  // namespace

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    dispose();
    pid_ = other.pid_;
    pidfd_ = std::move(other.pidfd_);
    exited_ = other.exited_;
    reaped_ = other.reaped_;
    tracked_ = other.tracked_;
    status_ = other.status_;
    other.pid_ = -1;
    other.tracked_ = false;
  }
  return *this;
}

Child::~Child() { dispose(); }

void Child::dispose() {
  finish(true);
  pid_ = -1;
  pidfd_.reset();
}

void Child::finish(bool kill) {
  if (pid_ <= 0 || reaped_) return;
  if (kill) killGroup();
  const bool ended = waitForExit(kill ? saturatingAdd(monotonicNow(), kKillGraceNs) : INT64_MAX);
  // Untracked before the reap, while the group's id cannot yet be reused.
  if (tracked_) {
    untrackProcessGroup(pid_);
    tracked_ = false;
  }
  if (ended) reap();
}

bool Child::hasExited() {
  if (!exited_ && pid_ > 0) exited_ = childHasEnded(pid_);
  return exited_ || pid_ <= 0;
}

bool Child::waitForExit(int64_t deadline) {
  if (pid_ <= 0 || exited_) return true;
  exited_ = waitForChildExit(pid_, pidfd_.get(), deadline);
  return exited_;
}

void Child::reap() {
  if (pid_ <= 0 || reaped_) return;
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
  pidfd_.reset();
}

void Child::killGroup() {
  // Never kill(-1) or kill(0), and never a group whose id may be reused.
  if (pid_ > 1 && !reaped_) ::kill(-pid_, SIGKILL);
}

std::string waitStatusText(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

bool waitForChildExit(pid_t pid, int pidfd, int64_t deadline) {
  for (;;) {
    if (childHasEnded(pid)) return true;
    int ms = msUntil(deadline);
    if (ms == 0) return false;
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      poll(&p, 1, ms);
    } else {
      // Without a pidfd there is nothing to block on; check every 2 ms.
      struct timespec pause = {0, (ms < 2 ? ms : 2) * 1'000'000L};
      nanosleep(&pause, nullptr);
    }
  }
}

namespace {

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

}  // namespace

bool spawnChild(const SpawnRequest& request, Child* child, std::string* err, int* errnum) {
  int ignored = 0;
  if (errnum == nullptr) errnum = &ignored;
  Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull.valid()) {
    *errnum = errno;
    *err = platformError("open", "/dev/null", *errnum);
    return false;
  }
  int in = request.Stdin >= 0 ? request.Stdin : devNull.get();
  int out = request.Stdout >= 0 ? request.Stdout : devNull.get();
  int errFd = request.Stderr >= 0 ? request.Stderr : devNull.get();
  Fd liftedIn, liftedOut, liftedErr;
  if (!liftAboveStandard(&in, &liftedIn, err, errnum) ||
      !liftAboveStandard(&out, &liftedOut, err, errnum) ||
      !liftAboveStandard(&errFd, &liftedErr, err, errnum)) {
    return false;
  }

  SpawnActions fa;
  posix_spawn_file_actions_adddup2(&fa.actions, in, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, out, 1);
  posix_spawn_file_actions_adddup2(&fa.actions, errFd, 2);
#if CRESK_HAVE_SPAWN_ADDCLOSEFROM
  // Descriptors the tester itself inherited without close-on-exec stay out.
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
#endif
  if (!request.Dir.empty()) posix_spawn_file_actions_addchdir_np(&fa.actions, request.Dir.c_str());

  SpawnAttr sa;
  sigset_t all, none;
  sigfillset(&all);
  addLibcInternalSignals(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                         POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  posix_spawnattr_setsigmask(&sa.attr, &none);

  std::vector<char*> argv;
  argv.reserve(request.Argv.size() + 1);
  for (const std::string& a : request.Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(request.Env.size() + 1);
  for (const std::string& e : request.Env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // An interrupt must not fall between the start and the tracking.
  if (request.Tracked) beginTrackedStart();
  int rc = posix_spawn(&pid, request.Path.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
  if (request.Tracked) endTrackedStart(rc == 0 ? pid : -1);
  if (rc != 0) {
    // posix_spawn reports a failed chdir and a failed exec alike; tell them
    // apart so the text names the right path.
    if (!request.Dir.empty() && access(request.Dir.c_str(), X_OK) != 0) {
      *errnum = errno;
      *err = platformError("chdir", request.Dir, *errnum);
    } else {
      *errnum = rc;
      *err = platformError("fork/exec", request.Path, rc);
    }
    return false;
  }

  // A child that reads its commands from a pipe nobody has written to yet
  // cannot have started anything, so all it starts gets the original limit.
  struct rlimit original;
  if (originalOpenFileLimit(&original)) prlimit(pid, RLIMIT_NOFILE, &original, nullptr);

  Child started;
  started.pid_ = pid;
  started.pidfd_.reset(openPidfd(pid));
  started.tracked_ = request.Tracked;
  *child = std::move(started);
  return true;
}

}  // namespace cresk
