// Lexical path operations: nothing here looks at the file system except
// currentDir, absPath, realPath and tempDirectory.
#pragma once

#include <string>
#include <string_view>

#include "posix/error.h"

namespace cresk {

/// Runs of "/" become one, "." elements vanish, ".." removes the element
/// before it; "" becomes ".".
std::string cleanPath(std::string_view path);

/// `a` and `b` joined with one "/" and cleaned.
std::string joinPath(std::string_view a, std::string_view b);

/// Everything before the last element ("." when there is no "/").
std::string dirName(std::string_view path);

/// The working directory, or "" when it cannot be determined.
std::string currentDir();

/// `path` made absolute against the working directory and cleaned; a
/// failure of "getcwd" when the working directory cannot be determined.
Result<std::string> absPath(std::string_view path);

/// The directory for temporary files, as TMPDIR gives it when set and not
/// empty, else /tmp (Given), and made absolute against the working
/// directory (Absolute: empty when that cannot be determined).
struct TempDirectory {
  std::string Given;
  std::string Absolute;
};
TempDirectory tempDirectory();

/// `path` with every symbolic link resolved, as realpath(3) gives it; a
/// failure of "realpath" on `path` when it cannot be resolved (a missing
/// file, a dangling link).
Result<std::string> realPath(const std::string& path);

/// `target` relative to `base`, lexically; `target` cleaned when `base` is
/// empty (no working directory to be relative to).
std::string relPath(std::string_view base, std::string_view target);

}  // namespace cresk
