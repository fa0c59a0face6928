// Removes scratch directories on a thread of its own, so that a run of files
// one after another does not wait for the file system between files: on a
// busy disk removing even an empty directory can take milliseconds.
// All functions are thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "posix/remove.h"

namespace cresk {

/// How many removals wait at most: enough to hide a slow removal behind the
/// next files, few enough that the trees waiting never hold much disk.
inline constexpr size_t kMaxWaitingRemovals = 16;

/// Removes the directory `made` at `path` as removeTree does, on the
/// background thread, then untracks it; until then it stays tracked, so the
/// clean-up still removes it. At most a few removals wait at a time: beyond
/// that the caller waits, so the trees of a slow disk do not pile up.
/// Without a thread to spare, removes at once.
void removeTreeInBackground(const std::string& path, const DirIdentity& made);

/// Returns once every path handed to removeTreeInBackground is gone and the
/// background thread has ended.
void finishBackgroundRemovals();

}  // namespace cresk
