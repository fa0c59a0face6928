// A child process started in a process group of its own and waited for
// with a deadline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "posix/error.h"
#include "posix/fd.h"
#include "posix/process_id.h"

namespace cresk {

/// What to start: the program, its arguments (argv[0] included), its whole
/// environment as "NAME=value" texts, its working directory (empty: the
/// tester's), and the descriptors that become its standard input, output
/// and error (-1: the null device). It gets no other descriptor. A Tracked child's group is in the interrupt registry
/// from the moment it starts until it is finished.
struct SpawnRequest {
  std::string Path;
  std::vector<std::string> Argv;
  std::vector<std::string> Env;
  std::string Dir;
  int Stdin = -1;
  int Stdout = -1;
  int Stderr = -1;
  bool Tracked = false;
  /// The caller's descriptors that only the child needs (its ends of its
  /// pipes), closed as soon as it has started, before the descriptor that
  /// shows its end is made: a shell then needs as few at once as can be.
  std::vector<Fd*> ChildOnly;
};

/// A started child process that leads a process group of its own, and the
/// one owner of its life: if it has not been finished when dropped, it is
/// finished with its group killed.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  /// The child's process id, which is also its process group id; -1 if none.
  ProcessId pid() const { return pid_; }
  /// A descriptor that polls readable once the child has ended (a pidfd, or
  /// the exit watch's pipe); -1 only without a child.
  int exitFd() const { return exitFd_.get(); }
  /// Waits until the child has ended, `deadline` (monotonicNow) has passed
  /// or an interrupt is pending; true when it has ended. Does not reap it.
  bool waitForExit(int64_t deadline);
  /// Collects the ended child's status; blocks if it is still running.
  void reap();
  /// True once the child has been reaped.
  bool reaped() const { return reaped_; }
  /// Wait status as waitpid reported it; meaningful once reaped.
  int status() const { return status_; }
  /// Sends SIGKILL to the child's whole process group unless it was reaped.
  void killGroup();
  /// Ends the child's life: kills its group first when `kill` (or once a
  /// pending interrupt ends the wait for it), waits for it (a killed child
  /// at most a short grace period, after which it is left unreaped), drops
  /// its group from the interrupt registry and reaps it. Later calls do
  /// nothing.
  void finish(bool kill);

 private:
  friend Result<Child> spawnChild(const SpawnRequest& request);
  void dispose();

  ProcessId pid_ = -1;
  Fd exitFd_;
  bool exited_ = false;
  bool reaped_ = false;
  bool tracked_ = false;
  bool watched_ = false;  // by the exit watch, until the reap
  int status_ = 0;
};

/// Starts `request` in a new process group, with default signal
/// dispositions, an empty signal mask, only descriptors 0-2 and the original
/// open-file limit (by posix_spawn where it can do all of that, otherwise by
/// vfork and exec). A failure's text is e.g. "fork/exec /bin/sh: No such
/// file or directory", or "chdir DIR: ..." for the working directory.
Result<Child> spawnChild(const SpawnRequest& request);

/// A wait status in words: "exit 2", "signal 9".
std::string waitStatusText(int status);

}  // namespace cresk
