// Removal of a directory tree that processes may still be changing.
#pragma once

#include <cstdint>
#include <string>

#include "posix/error.h"

namespace cresk {

/// What a directory is: its file (device and inode) and its mount, where
/// the system tells (0 where it does not).
struct DirIdentity {
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  uint64_t Mount = 0;
};

/// The identity of the directory at `path`, a symbolic link not followed; a
/// failure of "stat" on `path` when it is missing or not a directory.
Result<DirIdentity> identifyDirectory(const std::string& path);

/// Removes the path and, for a directory, everything below it, without
/// following symbolic links and without entering another mount, at any
/// depth with a few descriptors and no recursion. Each entry that stays is
/// named on standard error: "warning: cannot remove PATH: reason".
void removeTree(const std::string& path);

/// As removeTree for the directory that was `made` at `path`: when the path
/// leads elsewhere now (something mounted over it, another file put in its
/// place), nothing is removed and the path is named.
void removeTree(const std::string& path, const DirIdentity& made);

/// As removeTree(path, made), unless an interrupt is pending: then it stops
/// before its next batch of deletions, leaves the rest where it is and
/// returns false. A scratch directory's removal stops so, and the guardian,
/// which the run then leaves undismissed, removes the rest once it has
/// ended.
bool removeTreeUnlessInterrupted(const std::string& path, const DirIdentity& made);

}  // namespace cresk
