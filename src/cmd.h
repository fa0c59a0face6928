// The command tree of cresk: test, version, example, help and completion.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "driver.h"

namespace cresk {

/// The example file that `cresk example` prints.
inline constexpr std::string_view kExampleTranscript =
    "# Example .cresk file\n"
    "$ echo hello\n"
    "hello\n"
    "\n"
    "$ echo \"one\"; echo \"two\"; echo \"three\"\n"
    "one\n"
    "...\n"
    "three\n"
    "\n"
    "$ cat nonexistent\n"
    "cat: nonexistent: ...\n"
    "[1]\n"
    "\n"
    "$ true\n"
    "[0]\n";

/// What `cresk test` runs, given its options and its positional arguments:
/// an error text ("" for none) and the exit status the run calls for.
using TestAction =
    std::function<SuiteOutcome(const TestOptions&, const std::vector<std::string>&)>;

/// cresk's command tree, and the exit status its test command called for.
struct CommandTree {
  std::unique_ptr<cli::Command> Root;
  /// Set by `cresk test` when its action returned no error text; stays 0
  /// for every other command.
  std::shared_ptr<int> TestStatus = std::make_shared<int>(0);
};

/// Builds the root command with test, version and example below it; `cresk
/// test` calls `testAction` with the record its flags are bound to.
CommandTree buildCommandTree(TestAction testAction);

/// Executes the tree with `args` (the program name excepted), writing to
/// `io`; an error is reported by the layer, then repeated on a line of its
/// own. Returns the exit status: 1 after an error, else the test command's.
int runCommandLine(const CommandTree& tree, const std::vector<std::string>& args,
                   const cli::Streams& io);

/// Builds the command tree and executes it with the process's arguments
/// (the program name excepted); returns the process's exit status.
int runCommandLine(const std::vector<std::string>& args);

}  // namespace cresk
