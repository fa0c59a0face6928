// The command tree of cresk: test, version, example, help and completion.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "driver.h"

namespace cresk {

/// What `cresk test` runs, given its flags and its positional arguments;
/// returns an error text, "" for none.
using TestAction = std::function<std::string(const TestFlags&, const std::vector<std::string>&)>;

/// Builds the root command with test, version and example below it; `cresk
/// test` calls `testAction` with the record its flags are bound to.
std::unique_ptr<cli::Command> buildCommandTree(TestAction testAction);

/// Executes `root` with `args` (the program name excepted), writing to `io`;
/// an error is reported by the layer, then repeated on a line of its own.
/// Returns the exit status: 0, or 1 after an error.
int runCommandLine(cli::Command& root, const std::vector<std::string>& args,
                   const cli::Streams& io);

/// Builds the command tree and executes it with the process's arguments
/// (the program name excepted); returns the process's exit status.
int runCommandLine(const std::vector<std::string>& args);

}  // namespace cresk
