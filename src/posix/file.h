// Whole-file reading and writing, scratch directories and recursive removal.
// Error texts name the operation, the path and the reason.
#pragma once

#include <string>
#include <string_view>

namespace cresk {

/// Reads the whole file; on failure returns false and sets `err`
/// ("open /abs/path: No such file or directory") and `errnum`, when given,
/// to the error number. Anything but a regular file or a directory (a FIFO,
/// a device, a socket) is refused without waiting and without reading:
/// "/abs/path: not a regular file".
bool readFile(const std::string& path, std::string* content, std::string* err,
              int* errnum = nullptr);

/// Replaces the file's content through a temporary file in the same directory
/// and a rename, keeping its permission bits (a new file gets 0644) and,
/// where the process may set them, its owner and group; a path through a
/// symbolic link is replaced at its target, and a file we may not write is
/// refused. A file with other hard links, or in a directory that takes no
/// temporary file, is written in place instead (room claimed first, the
/// old bytes put back should the write fail; interrupts wait for it). On
/// failure the original is untouched and no temporary file remains.
bool replaceFile(const std::string& path, std::string_view content, std::string* err);

/// Makes a new directory "cresk-XXXXXX" (mode 0700) in $TMPDIR or /tmp and
/// returns its path with every symbolic link resolved. The directory is
/// tracked for removal on an interrupt (cleanup.h) from the moment it exists;
/// the caller untracks it once disposed of. On failure nothing is left,
/// `err` names the failure and `errnum`, when given, is its error number.
bool makeScratchDir(std::string* path, std::string* err, int* errnum = nullptr);

/// Removes the path and, for a directory, everything below it, without
/// following symbolic links and without entering another mount, at any
/// depth with a few descriptors and no recursion. Each entry that stays is
/// named on standard error: "warning: cannot remove PATH: reason".
void removeTree(const std::string& path);

}  // namespace cresk
