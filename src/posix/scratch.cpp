#include "posix/scratch.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "posix/cleanup.h"
#include "posix/error.h"
#include "posix/guardian.h"
#include "posix/interrupt_note.h"
#include "posix/output.h"
#include "posix/paths.h"
#include "posix/remover.h"

namespace cresk {

namespace {

// How many parents a run's scratch area spreads its directories over. One
// file after another, each directory goes in the parent after the last
// one's. When the next file's is made, the last one's has not been handed
// over yet, and the remover holds at most kMaxWaitingRemovals waiting and
// one under way: that one is at most kMaxWaitingRemovals + 2 directories
// back, so with one parent more the next mkdir never waits for the lock of
// a parent in which a removal is under way (on a disk that discards freed
// blocks an rmdir holds it for a while). Files run at once share each
// parent with few others.
constexpr unsigned kParents = kMaxWaitingRemovals + 3;

// The run's scratch area: one directory in the temporary directory, made
// with the run's first scratch directory, holding the parents p0, p1, ...
// that the scratch directories are made in, and the directory made ahead
// for the next file.
struct Area {
  std::mutex Mutex;
  bool Open = false;
  std::string Path;  // "" until made
  unsigned ParentsMade = 0;
  unsigned Next = 0;  // the parent the next directory goes in, modulo kParents
  std::string Spare;  // made ahead, tracked; "" for none
  DirIdentity SpareMade;
};

// Made once and never destroyed, as the clean-up registry is.
Area& area() {
  static Area* a = new Area;
  return *a;
}

// Makes a directory from `templ` (ending in "XXXXXX", mode 0700), its path
// resolved, its identity taken and itself tracked for removal, all under
// the registry's lock: the clean-up either comes before the directory
// exists or finds it tracked. A container (the area) is tracked as one.
// On failure nothing is left.
Status makeTracked(const std::string& templ, std::string* path, DirIdentity* made,
                   bool container = false) {
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  auto registry = lockCleanupRegistry();
  // Named to the guardian before it exists, for a SIGKILL before trackPath.
  PendingDirectory pending;
  if (const Status made = pending.make(buf.data()); !made.ok()) return made;
  // mkdtemp's 0700 is subject to the umask; the directory must be exactly 0700.
  chmod(buf.data(), S_IRWXU);
  // Resolved once, so that the shell's working directory (which pwd shows
  // resolved), HOME and CRESK_DIR all name it alike.
  Result<std::string> resolved = realPath(buf.data());
  if (!resolved.ok()) {
    rmdir(buf.data());
    return resolved.status();
  }
  // What the directory is, taken before any command could mount something
  // over it or put something else in its place.
  Result<DirIdentity> identity = identifyDirectory(*resolved);
  if (!identity.ok()) {
    rmdir(buf.data());
    return identity.status();
  }
  *made = *identity;
  *path = std::move(*resolved);
  if (container) {
    trackContainer(*path);
  } else {
    trackPath(*path, made);
  }
  return {};
}

// "cresk-XXXXXX" in the temporary directory, made absolute: a relative
// TMPDIR must not make HOME and CRESK_DIR relative.
Result<std::string> topTemplate() {
  const TempDirectory tmp = tempDirectory();
  if (tmp.Absolute.empty()) {
    return Status::refused("mkdtemp", tmp.Given, "cannot determine the working directory");
  }
  return joinPath(tmp.Absolute, "cresk-XXXXXX");
}

// A new directory in the area's next parent; the area, and the parent,
// made first when they are not there yet. Called with the area's lock held.
Status makeInArea(Area& a, std::string* path, DirIdentity* made) {
  if (a.Path.empty()) {
    const Result<std::string> templ = topTemplate();
    if (!templ.ok()) return templ.status();
    // A container, not a scratch directory: in the clean-up it goes once
    // what it holds is gone, and nothing in it is removed for its sake.
    DirIdentity areaMade;
    if (Status s = makeTracked(*templ, &a.Path, &areaMade, true); !s.ok()) return s;
  }
  const unsigned parent = a.Next % kParents;
  const std::string parentPath = a.Path + "/p" + std::to_string(parent);
  if (parent >= a.ParentsMade) {
    auto registry = lockCleanupRegistry();
    // Tracked first, for a SIGKILL right after the mkdir.
    trackContainer(parentPath);
    if (mkdir(parentPath.c_str(), S_IRWXU) != 0) {
      const Status failed = Status::fromErrno("mkdir", parentPath);
      untrackContainer(parentPath);
      return failed;
    }
    chmod(parentPath.c_str(), S_IRWXU);
    a.ParentsMade = parent + 1;
  }
  ++a.Next;
  return makeTracked(parentPath + "/cresk-XXXXXX", path, made);
}

}  // namespace

void openScratchArea() {
  Area& a = area();
  std::lock_guard<std::mutex> lock(a.Mutex);
  a.Open = true;
}

void closeScratchArea() {
  Area& a = area();
  std::lock_guard<std::mutex> lock(a.Mutex);
  a.Open = false;
  if (!a.Spare.empty()) {
    removeTree(a.Spare, a.SpareMade);
    untrackPath(a.Spare);
    a.Spare.clear();
  }
  // What is left in a parent (a mount, say) was named when its scratch
  // directory was removed: the parent stays with it, without a word.
  // One that still holds a removal an interrupt cut short stays tracked,
  // for the guardian to remove after it.
  for (unsigned k = a.ParentsMade; k-- > 0;) {
    const std::string parentPath = a.Path + "/p" + std::to_string(k);
    if (rmdir(parentPath.c_str()) == 0 || errno == ENOENT || !interruptPending()) {
      untrackContainer(parentPath);
    }
  }
  if (!a.Path.empty() && (rmdir(a.Path.c_str()) == 0 || errno == ENOENT || !interruptPending())) {
    untrackContainer(a.Path);
  }
  a.Path.clear();
  a.ParentsMade = 0;
  a.Next = 0;
}

Status ScratchDir::make() {
  Area& a = area();
  std::unique_lock<std::mutex> lock(a.Mutex);
  if (!a.Open) {
    lock.unlock();
    const Result<std::string> templ = topTemplate();
    if (!templ.ok()) return templ.status();
    return makeTracked(*templ, &path_, &made_);
  }
  if (!a.Spare.empty()) {
    path_ = std::move(a.Spare);
    made_ = a.SpareMade;
    a.Spare.clear();
    return {};
  }
  return makeInArea(a, &path_, &made_);
}

namespace {

// The next file's directory, made before this one's removal can hold its
// parent's lock; a failure is left for the next file's own try to report.
void makeSpare() {
  Area& a = area();
  std::lock_guard<std::mutex> lock(a.Mutex);
  if (!a.Open || !a.Spare.empty()) return;
  if (!makeInArea(a, &a.Spare, &a.SpareMade).ok()) a.Spare.clear();
}

}  // namespace

std::string ScratchDir::keepUnnamed() {
  std::string kept = std::move(path_);
  path_.clear();
  if (!kept.empty()) untrackPath(kept);
  return kept;
}

void ScratchDir::disposeAs(ScratchDisposal how) noexcept {
  if (path_.empty()) return;
  try {
    switch (how) {
      case ScratchDisposal::Keep:
        writeErr(path_ + "\n");
        break;
      case ScratchDisposal::RemoveInBackground:
        makeSpare();
        removeTreeInBackground(path_, made_);  // untracks it once it is gone
        path_.clear();
        return;
      case ScratchDisposal::Remove:
        // Cut short by an interrupt, it stays tracked: the guardian removes
        // the rest once the run has ended.
        if (!removeTreeUnlessInterrupted(path_, made_)) {
          path_.clear();
          return;
        }
        break;
    }
  } catch (...) {
    // Out of memory for a copy of the path or the line: it stays in the
    // registry, for the clean-up of a run that ends at once.
    path_.clear();
    return;
  }
  untrackPath(path_);
  path_.clear();
}

}  // namespace cresk
