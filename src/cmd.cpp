#include "cmd.h"

#include <memory>
#include <string_view>

#include "posix/output.h"

namespace cresk {
namespace {

constexpr std::string_view version = "dev";

constexpr std::string_view exampleTranscript =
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

std::unique_ptr<cli::Command> testCmd(TestAction action) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "test [files...]";
  cmd->Short = "Run .cresk test files";
  // The flags are bound to the fields of one record, whose initial values
  // are their defaults; the tree and its action keep it alive.
  auto flags = std::make_shared<TestFlags>();
  cmd->Run = [action = std::move(action), flags](
                 const cli::Command&, const std::vector<std::string>& args, const cli::Streams&) {
    return action(*flags, args);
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
  cli::bindStringFlag(*cmd, "timeout", '\0', &flags->Timeout, "Per-command timeout");
  cli::bindBoolFlag(*cmd, "verbose", 'v', &flags->Verbose, "Print each command after it runs");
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
  return printingCmd("example", "Print an example .cresk file", std::string(exampleTranscript));
}

}  // namespace

std::unique_ptr<cli::Command> buildCommandTree(TestAction testAction) {
  auto rootCmd = std::make_unique<cli::Command>();
  rootCmd->Use = "cresk";
  rootCmd->Short = "$ shell output tester";
  cli::addCommand(*rootCmd, testCmd(std::move(testAction)));
  cli::addCommand(*rootCmd, versionCmd());
  cli::addCommand(*rootCmd, exampleCmd());
  return rootCmd;
}

int runCommandLine(cli::Command& root, const std::vector<std::string>& args,
                   const cli::Streams& io) {
  std::string err = cli::execute(root, args, io);
  if (err.empty()) return 0;
  io.Err(err + "\n");
  return 1;
}

int runCommandLine(const std::vector<std::string>& args) {
  std::unique_ptr<cli::Command> root = buildCommandTree(runTests);
  return runCommandLine(*root, args, cli::Streams{writeOut, writeErr});
}

}  // namespace cresk
