// Running one file's commands in one shell (/bin/sh, or CRESK_SHELL) in its
// scratch directory.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "types.h"

namespace cresk {

/// What every shell of a run inherits of the tester's environment (nothing
/// with `clean`): its "NAME=value" entries sorted by name, one per name, the
/// last value of a name given twice. The driver reads it once per run.
std::vector<std::string> inheritedEnvironment(bool clean);

/// Runs every command of `file` in one shell under `opts`, in the scratch
/// directory `dir` (its working directory, HOME and CRESK_DIR); never returns
/// while the shell is still running. Each command is moved into its own
/// result. A file without commands starts no shell.
FileResult runFile(CreskFile file, const std::string& dir, const RunOptions& opts);

}  // namespace cresk
