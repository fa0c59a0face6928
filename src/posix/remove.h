// Removal of a directory tree that processes may still be changing.
#pragma once

#include <string>

namespace cresk {

/// Removes the path and, for a directory, everything below it, without
/// following symbolic links and without entering another mount, at any
/// depth with a few descriptors and no recursion. Each entry that stays is
/// named on standard error: "warning: cannot remove PATH: reason".
void removeTree(const std::string& path);

}  // namespace cresk
