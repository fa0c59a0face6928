// The scratch directory each test file runs in.
#pragma once

#include <string>

namespace cresk {

/// Makes a new directory "cresk-XXXXXX" (mode 0700) in $TMPDIR or /tmp and
/// returns its path with every symbolic link resolved. The directory is
/// tracked for removal on an interrupt (cleanup.h) from the moment it exists;
/// the caller untracks it once disposed of. On failure nothing is left,
/// `err` names the failure and `errnum`, when given, is its error number.
bool makeScratchDir(std::string* path, std::string* err, int* errnum = nullptr);

}  // namespace cresk
