// The few POSIX process and descriptor operations the runner needs, each
// wrapped once: owned descriptors, close-on-exec pipes, and a child process
// started in a process group of its own and waited for with a deadline.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cresk {

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
/// no file the tester opens later (a test file being rewritten) can take one
/// of their numbers and receive what is meant for a standard stream. Call
/// first thing in main.
void openStandardDescriptors();

/// Readies the tester once: SIGPIPE and SIGXFSZ ignored and the open-file
/// limit raised; safe to call any number of times from any thread.
void prepareProcess();

/// Ignores SIGPIPE, so a write to a pipe whose reader has gone fails with
/// EPIPE instead of ending the tester.
void ignoreSigpipe();

/// Raises the soft RLIMIT_NOFILE to the hard limit (once) and remembers the
/// original, which every spawned child gets back.
void raiseOpenFileLimit();

/// Nanoseconds on the monotonic clock.
int64_t monotonicNow();

/// Milliseconds from now until `deadline`, rounded up, for poll(2): 0 once
/// it has passed, at most INT_MAX.
int msUntil(int64_t deadline);

/// `a + b`, held at the int64 range instead of overflowing.
int64_t saturatingAdd(int64_t a, int64_t b);

/// `a * b`, held at the int64 range instead of overflowing.
int64_t saturatingMul(int64_t a, int64_t b);

/// Writes all of `s` to `fd`, retrying short writes and EINTR; false on failure.
bool writeAll(int fd, std::string_view s);

/// "op: reason", or "op path: reason" when `path` is not empty.
std::string platformError(std::string_view op, std::string_view path, int errnum);

/// True for the errors that mean the process or the system is out of
/// descriptors or processes for now (EMFILE, ENFILE, EAGAIN): the same call
/// may succeed once something else has given its share back.
bool isExhaustion(int errnum);

/// A file descriptor that is closed when its owner goes away.
class Fd {
 public:
  Fd() = default;
  /// Takes ownership of `fd` (-1 for none).
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  /// The descriptor number, or -1 when none is held.
  int get() const { return fd_; }
  /// True when a descriptor is held.
  bool valid() const { return fd_ >= 0; }
  /// Hands the descriptor to the caller without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes the held descriptor, if any, and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

/// The two ends of a pipe.
struct Pipe {
  Fd Read;
  Fd Write;
};

/// Makes a pipe whose ends are close-on-exec; `err` is "pipe: <reason>" and
/// `errnum`, when given, the error number.
bool makePipe(Pipe* pipe, std::string* err, int* errnum = nullptr);

/// Sets or clears O_NONBLOCK on `fd`.
bool setNonBlocking(int fd, bool on);

/// What to start: the program, its arguments (argv[0] included), its whole
/// environment as "NAME=value" texts, its working directory (empty: the
/// tester's), and the descriptors that become its standard input and output
/// (-1: the null device). Its standard error is the null device; it gets no
/// other descriptor.
struct SpawnRequest {
  std::string Path;
  std::vector<std::string> Argv;
  std::vector<std::string> Env;
  std::string Dir;
  int Stdin = -1;
  int Stdout = -1;
};

/// A started child process that leads a process group of its own. If it has
/// not been reaped when dropped, its group is killed and it is reaped within
/// a short grace period.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  /// The child's process id, which is also its process group id; -1 if none.
  pid_t pid() const { return pid_; }
  /// A descriptor that polls readable once the child has ended, or -1 when
  /// the kernel offers none (then use hasExited).
  int exitFd() const { return pidfd_.get(); }
  /// True once the child has ended; does not reap it.
  bool hasExited();
  /// Waits until the child has ended or `deadline` (monotonicNow) has
  /// passed; true when it has ended. Does not reap it.
  bool waitForExit(int64_t deadline);
  /// Collects the ended child's status; blocks if it is still running.
  void reap();
  /// True once the child has been reaped.
  bool reaped() const { return reaped_; }
  /// Wait status as waitpid reported it; meaningful once reaped.
  int status() const { return status_; }
  /// Sends SIGKILL to the child's whole process group unless it was reaped.
  void killGroup();

 private:
  friend bool spawnChild(const SpawnRequest& request, Child* child, std::string* err,
                         int* errnum);
  void dispose();

  pid_t pid_ = -1;
  Fd pidfd_;
  bool exited_ = false;
  bool reaped_ = false;
  int status_ = 0;
};

/// Starts `request` with posix_spawn in a new process group, with default
/// signal dispositions, an empty signal mask and the original open-file
/// limit. `err` is e.g. "fork/exec /bin/sh: No such file or directory" and
/// `errnum`, when given, the error number.
bool spawnChild(const SpawnRequest& request, Child* child, std::string* err,
                int* errnum = nullptr);

/// Waits until `pid` (a child of this process) has ended or `deadline` has
/// passed, without reaping it; polls `pidfd` when it is not -1, otherwise
/// checks in a short sleep loop. True when it has ended.
bool waitForChildExit(pid_t pid, int pidfd, int64_t deadline);

}  // namespace cresk
