// The command tree of cresk: test, version, example, help and completion.
#pragma once

#include <string>
#include <vector>

namespace cresk {

/// Builds the command tree and executes it with the process's arguments
/// (the program name excepted); returns the process's exit status.
int runCommandLine(const std::vector<std::string>& args);

}  // namespace cresk
