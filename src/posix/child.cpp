#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace cresk {
namespace {

// How long a killed child gets to die before it is left behind as a zombie.
constexpr int64_t kKillGraceNs = 1'000'000'000;

// The open-file limit the tester started with; every child gets it back.
struct rlimit originalNoFile;
std::atomic<bool> noFileRaised{false};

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
#ifdef SYS_pidfd_open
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

namespace {

void ignoreSignal(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void ignoreSigpipe() { ignoreSignal(SIGPIPE); }

void raiseOpenFileLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    originalNoFile = lim;
    lim.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &lim) == 0) noFileRaised.store(true, std::memory_order_release);
  });
}

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, since those below are open.
    int opened = open("/dev/null", O_RDWR);
    if (opened != fd && opened >= 0) close(opened);
  }
}

void prepareProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    ignoreSigpipe();
    // Past a file-size limit (ulimit -f) a write fails with EFBIG, which
    // every writer handles, instead of ending the tester.
    ignoreSignal(SIGXFSZ);
    raiseOpenFileLimit();
  });
}

int64_t monotonicNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int msUntil(int64_t deadline) {
  int64_t left = saturatingAdd(deadline, -monotonicNow());
  if (left <= 0) return 0;
  int64_t ms = left / 1'000'000 + (left % 1'000'000 != 0 ? 1 : 0);
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t saturatingMul(int64_t a, int64_t b) {
  int64_t product;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a > 0) == (b > 0) ? INT64_MAX : INT64_MIN;
}

bool writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking descriptor we were handed (a CI runner's pipe):
        // wait until the reader has made room.
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string platformError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += std::strerror(errnum);
  return text;
}

bool isExhaustion(int errnum) {
  return errnum == EMFILE || errnum == ENFILE || errnum == EAGAIN;
}

void Fd::reset(int fd) {
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never retried.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool makePipe(Pipe* pipe, std::string* err, int* errnum) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (errnum != nullptr) *errnum = errno;
    *err = platformError("pipe", "", errno);
    return false;
  }
  pipe->Read.reset(fds[0]);
  pipe->Write.reset(fds[1]);
  return true;
}

bool setNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    dispose();
    pid_ = other.pid_;
    pidfd_ = std::move(other.pidfd_);
    exited_ = other.exited_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() { dispose(); }

void Child::dispose() {
  if (pid_ > 0 && !reaped_) {
    killGroup();
    if (waitForExit(saturatingAdd(monotonicNow(), kKillGraceNs))) reap();
  }
  pid_ = -1;
  pidfd_.reset();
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
  int errFd = devNull.get();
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
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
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
  int rc = posix_spawn(&pid, request.Path.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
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
  if (noFileRaised.load(std::memory_order_acquire)) {
    prlimit(pid, RLIMIT_NOFILE, &originalNoFile, nullptr);
  }

  Child started;
  started.pid_ = pid;
  started.pidfd_.reset(openPidfd(pid));
  *child = std::move(started);
  return true;
}

}  // namespace cresk
