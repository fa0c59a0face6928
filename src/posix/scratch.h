// The scratch directory each test file runs in.
#pragma once

#include <string>

#include "posix/error.h"
#include "posix/remove.h"

namespace cresk {

/// What becomes of a scratch directory once its file is done with it.
enum class ScratchDisposal {
  Remove,              ///< removed at once
  RemoveInBackground,  ///< removed on the background remover's thread
  Keep,                ///< left in place, its path written to standard error
};

/// Opens the run's scratch area: until it is closed, each scratch directory
/// is made in one directory of the run's in $TMPDIR (or /tmp), made with the
/// first, spread over a few parents within it; while files run one after
/// another, the next file's directory is made before the last one's goes
/// to the background remover. Not for --keep, whose directories are named
/// where they stand.
void openScratchArea();

/// Closes the area once every directory in it has been disposed of (the
/// background removals finished): removes the directory made ahead, the
/// parents and the area, each only when empty.
void closeScratchArea();

/// A scratch directory, owned from the moment it is made until it is gone.
/// All that time it is tracked for the clean-up (cleanup.h), and
/// it is removed only while its path still leads to the directory made:
/// whatever a test mounts or puts in its place is left alone and named.
class ScratchDir {
 public:
  /// A directory not made yet, to be disposed of as `disposal` says.
  explicit ScratchDir(ScratchDisposal disposal = ScratchDisposal::Remove) : disposal_(disposal) {}
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  /// Disposes of the directory, on every way out of its owner's scope.
  ~ScratchDir() { dispose(); }

  /// Makes a new directory "cresk-XXXXXX" (mode 0700), its path with every
  /// symbolic link resolved: in the run's scratch area while one is open,
  /// else in $TMPDIR or /tmp. On failure nothing is left.
  Status make();

  /// The directory's absolute path; empty until made and once disposed of.
  const std::string& path() const { return path_; }

  /// Disposes of the directory as its disposal says; later calls do nothing.
  void dispose() noexcept { disposeAs(disposal_); }

  /// Removes the directory now, even one to keep: for one no shell ran in.
  void remove() noexcept { disposeAs(ScratchDisposal::Remove); }

  /// Keeps the directory without naming it, for the caller to name later;
  /// its path, which this owner lets go of.
  std::string keepUnnamed();

 private:
  void disposeAs(ScratchDisposal how) noexcept;

  const ScratchDisposal disposal_;
  std::string path_;
  DirIdentity made_;
};

}  // namespace cresk
