// Running one file's commands in one /bin/sh in a fresh scratch directory.
#pragma once

#include "types.h"

namespace cresk {

/// Runs every command of `file` in one shell under `opts`; never returns
/// while the shell is still running.
FileResult runFile(const CreskFile& file, const RunOptions& opts);

}  // namespace cresk
