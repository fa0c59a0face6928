// The guardian: a small process that outlives the tester only to undo what
// the tester leaves when it is killed without a chance to act (SIGKILL).
//
// It is started before any thread exists and told, through a pipe that only
// the tester writes to, each shell's process group and each scratch
// directory as they come and go. When the pipe ends (the tester has ended,
// however), the guardian reads what is still registered: unless the tester
// dismissed it first, it kills those groups and removes those directories
// (never following a link, never entering another mount), then exits. It
// lives in a session of its own (no terminal's signals, no caller's kill of
// the tester's group), is nobody's child but the system's (a caller that
// kills the tester's descendants does not find it), holds the null device
// as its standard descriptors and nothing else of the tester's, and ignores
// SIGINT, SIGTERM and SIGHUP: it acts on the pipe's end alone.
// All functions are thread-safe; without a guardian they do nothing.
#pragma once

#include <string>

#include "posix/error.h"
#include "posix/fd.h"
#include "posix/process_id.h"
#include "posix/remove.h"

namespace cresk {

/// Starts the guardian; to be called once, before any thread exists. Where
/// it cannot start (no process or descriptor to spare), the run goes on
/// without one.
void startGuardian();

/// Registers a process group to kill, or drops it again; a group must be
/// dropped before its leader is reaped, while its id cannot be reused.
void guardProcessGroup(ProcessId pgid);
void releaseProcessGroup(ProcessId pgid);

/// Registers a directory to remove, only while its path still leads to the
/// directory `made`, or drops it again.
void guardDirectory(const std::string& path, const DirIdentity& made);
void releaseDirectory(const std::string& path);

/// Registers a directory that holds registered ones (the run's scratch area
/// and its parents), removed by rmdir alone once they are gone, the last
/// registered first; or drops it again. It may be registered before it is
/// made.
void guardContainer(const std::string& path);
void releaseContainer(const std::string& path);

/// A directory made under a name the guardian is told before it exists, so
/// that a SIGKILL before the directory is registered (guardDirectory) leaves
/// nothing: the guardian removes it while it is still empty. The name is
/// dropped again when this goes away, unless the directory was registered
/// under it (as a directory or a container).
class PendingDirectory {
 public:
  PendingDirectory() = default;
  PendingDirectory(const PendingDirectory&) = delete;
  PendingDirectory& operator=(const PendingDirectory&) = delete;
  ~PendingDirectory() { forget(); }

  /// As mkdtemp: makes a new directory (mode 0700, less the umask) whose
  /// name is `templ` with its last six characters, "XXXXXX", replaced by
  /// random ones, written back into `templ`. A failure is mkdtemp's, on the
  /// template.
  Status make(char* templ);

 private:
  void forget();

  std::string path_;
};

/// A temporary file that a SIGKILL must not leave behind: the new text of a
/// file being replaced, written beside it and renamed over it, never the
/// one copy of a text. Its name is told to the guardian before the file
/// exists; should the process be killed, the guardian unlinks it while it
/// is still the file made here (or, killed before that was told, while it
/// is an empty regular file of ours). Dropped again when this goes away.
class GuardedTempFile {
 public:
  GuardedTempFile() = default;
  GuardedTempFile(const GuardedTempFile&) = delete;
  GuardedTempFile& operator=(const GuardedTempFile&) = delete;
  ~GuardedTempFile() { release(); }

  /// As mkostemp(templ, O_CLOEXEC): makes a new file (mode 0600) whose
  /// name is `templ` with its last six characters, "XXXXXX", replaced by
  /// random ones, written back into `templ`, and opens it for reading and
  /// writing. A failure is mkstemp's, on the template.
  Result<Fd> make(char* templ);
  /// The guardian forgets it: the file has been renamed or removed.
  void release();

 private:
  std::string told_;  // the name the guardian holds, absolute; "" for none
};

/// With `keep`, the registered directories stay (--keep); groups are still
/// killed.
void guardianKeepsDirectories(bool keep);

/// Tells the guardian that the process has dealt with all it registered:
/// it ends without acting. Nothing is sent to it afterwards.
void dismissGuardian();

}  // namespace cresk
