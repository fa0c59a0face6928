// What the run has under way that an end without unwinding must undo: the
// process groups of running shells, scratch directories not yet disposed
// of, and temporary files of a rewrite. A run that is interrupted unwinds
// through the owners of these; the groups are handed to the second
// signal's handler (interrupt_note.h), and the groups and directories told
// to the guardian (guardian.h), which undoes them should the process be
// killed without a chance to. All functions are thread-safe.
#pragma once

#include <mutex>
#include <string>

#include "posix/process_id.h"
#include "posix/remove.h"

namespace cresk {

/// Held across making a path and tracking it, so that the clean-up cannot
/// fall between the two.
std::unique_lock<std::recursive_mutex> lockCleanupRegistry();

/// Remembers a running shell's process group until it has been waited for.
void trackProcessGroup(ProcessId pgid);
void untrackProcessGroup(ProcessId pgid);

/// Remembers a path (directory or file) to remove if the run ends without
/// unwinding; a directory `made` as given is removed only while the path
/// still leads to it.
void trackPath(const std::string& path, const DirIdentity* made = nullptr);
void untrackPath(const std::string& path);

/// Remembers a directory that holds tracked ones (the run's scratch area
/// and its parents), to remove once they are gone, by rmdir alone: what a
/// removal left in it was named already. The last tracked goes first.
void trackContainer(const std::string& path);
void untrackContainer(const std::string& path);

/// With --keep, tracked directories (scratch directories) survive what the
/// guardian undoes; the shells' groups are still killed.
void setKeepDirectories(bool keep);

/// True when a tracked path is left: a removal that an interrupt cut short,
/// for the guardian to finish once the process has ended.
bool pathsLeftToUndo();

}  // namespace cresk
