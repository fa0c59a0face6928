/*
 * Builds the cresk command tree and turns one execution of it into an exit status. Parsing a
 * `test` command line fills an options record through pointers bound to its fields, and the
 * command's action hands that record to the supplied TestAction. Results come back on two paths:
 * error text is returned through the command layer, while the exit status goes into an integer
 * shared by the action and the tree. That integer is read only after execution ends without an
 * error.
 */
#include "cmd.h"

#include <memory>
#include <string_view>

#include "cresk_version.h"
#include "posix/output.h"

namespace cresk {
namespace {

// "dev", or the version a package build gives (CRESK_VERSION).
constexpr std::string_view version = CRESK_VERSION;

std::unique_ptr<cli::Command> testCmd(TestAction action, std::shared_ptr<int> status) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "test [files...]";
  cmd->Short = "Run .cresk test files";
  // The flags are bound to the fields of one record, whose initial values
  // are their defaults; the tree and its action keep it alive.
  auto flags = std::make_shared<TestOptions>();
  cmd->Run = [action = std::move(action), flags, status = std::move(status)](
                 const cli::Command&, const std::vector<std::string>& args, const cli::Streams&) {
    SuiteOutcome outcome = action(*flags, args);
    // A run with failing files has no error text: ExitStatus 1 is stored here and no message
    // follows. A malformed --timeout does return text, so the status stays untouched and
    // runCommandLine answers 1.
    if (outcome.Error.empty()) *status = outcome.ExitStatus;
    return outcome.Error;
  };
  cmd->CompleteArgs = [](const cli::Command&, const std::vector<std::string>&, std::string_view) {
    return cli::Completion{{}, cli::CompletionDirectiveDefault};
  };
  cli::bindBoolFlag(*cmd, "update", 'u', &flags->Update,
                    "Rewrite expected output in-place with actual output");
  cli::bindBoolFlag(*cmd, "keep", 'k', &flags->Keep, "Keep temp directories after run");
  cli::bindBoolFlag(*cmd, "clean-env", '\0', &flags->CleanEnv, "Start with empty environment");
  cli::bindStringArrayFlag(*cmd, "path", '\0', &flags->Path, "Prepend <path> to PATH (repeatable)")
      .Hint = cli::ValueHint::Dirs;
  // Bound as text; runSuite parses it before looking for files, so a bad duration surfaces as the
  // action's error.
  cli::bindStringFlag(*cmd, "timeout", '\0', &flags->Timeout, "Per-command timeout");
  cli::bindBoolFlag(*cmd, "verbose", 'v', &flags->Verbose, "Print each command after it runs");
  // With 8000, the sorted files get 8000, 8001, 8002 and so on; zero or a negative number goes to
  // every file unchanged.
  cli::bindIntFlag(*cmd, "port-from", '\0', &flags->PortFrom,
                   "Auto-assign $PORT starting from <n>");
  cli::bindBoolFlag(*cmd, "parallel", '\0', &flags->Parallel, "Run files in parallel");
  return cmd;
}

// A command that prints a fixed text, whatever arguments follow it.
std::unique_ptr<cli::Command> printingCmd(std::string use, std::string brief, std::string text) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = std::move(use);
  cmd->Short = std::move(brief);
  cmd->Run = [text = std::move(text)](const cli::Command&, const std::vector<std::string>&,
                                      const cli::Streams& io) {
    io.Out(text);
    return std::string();
  };
  return cmd;
}

std::unique_ptr<cli::Command> versionCmd() {
  return printingCmd("version", "Print the version", std::string(version) + "\n");
}

std::unique_ptr<cli::Command> exampleCmd() {
  return printingCmd("example", "Print an example .cresk file", std::string(kExampleTranscript));
}

}  // namespace

CommandTree buildCommandTree(TestAction testAction) {
  CommandTree tree;
  tree.Root = std::make_unique<cli::Command>();
  tree.Root->Use = "cresk";
  tree.Root->Short = "$ shell output tester";
  // The action gets its own copy of the shared pointer, so moving the tree leaves both on the same
  // integer.
  cli::addCommand(*tree.Root, testCmd(std::move(testAction), tree.TestStatus));
  cli::addCommand(*tree.Root, versionCmd());
  cli::addCommand(*tree.Root, exampleCmd());
  return tree;
}

int runCommandLine(const CommandTree& tree, const std::vector<std::string>& args,
                   const cli::Streams& io) {
  std::string err = cli::execute(*tree.Root, args, io);
  if (err.empty()) return *tree.TestStatus;
  io.Err(err + "\n");
  return 1;
}

int runCommandLine(const std::vector<std::string>& args) {
  CommandTree tree = buildCommandTree(runSuite);
  return runCommandLine(tree, args, cli::Streams{writeOut, writeErr});
}

}  // namespace cresk
