// Running one file's commands in one shell (/bin/sh, or CRESK_SHELL) in its
// scratch directory.
#pragma once

#include <string>

#include "options.h"
#include "types.h"

namespace cresk {

/// Runs every command of `file` in one shell under `opts`, in the scratch
/// directory `dir` (its working directory, HOME and CRESK_DIR); never returns
/// while the shell is still running. Each command is moved into its own
/// result. A file without commands starts no shell.
FileResult runFile(CreskFile file, const std::string& dir, const RunOptions& opts);

}  // namespace cresk
