// Running one file's commands in one /bin/sh in a fresh scratch directory.
#pragma once

#include "options.h"
#include "types.h"

namespace cresk {

/// Runs every command of `file` in one shell under `opts`; never returns
/// while the shell is still running. The result's File holds the path and
/// the directives; each command is moved into its own result. Running out
/// of memory ends the file with the error "out of memory", its TmpDir still
/// named for removal.
FileResult runFile(CreskFile file, const RunOptions& opts);

}  // namespace cresk
