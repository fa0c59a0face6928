#include "cmd.h"

#include <string_view>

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
  cmd->Run = [action = std::move(action)](
                 const cli::Command& self, const std::vector<std::string>& args,
                 const cli::Streams&) { return action(testFlags(self), args); };
  cmd->CompleteArgs = [](const cli::Command&, const std::vector<std::string>&, std::string_view) {
    return cli::Completion{{}, cli::CompletionDirectiveDefault};
  };
  TestFlags defaults;
  cli::addBoolFlag(*cmd, "update", 'u', defaults.Update,
                   "Rewrite expected output in-place with actual output");
  cli::addBoolFlag(*cmd, "keep", 'k', defaults.Keep, "Keep temp directories after run");
  cli::addBoolFlag(*cmd, "clean-env", '\0', defaults.CleanEnv, "Start with empty environment");
  cli::addStringArrayFlag(*cmd, "path", '\0', defaults.Path, "Prepend <path> to PATH (repeatable)")
      .Hint = cli::ValueHint::Dirs;
  cli::addStringFlag(*cmd, "timeout", '\0', defaults.Timeout, "Per-command timeout");
  cli::addBoolFlag(*cmd, "verbose", 'v', defaults.Verbose, "Print each command after it runs");
  cli::addIntFlag(*cmd, "port-from", '\0', defaults.PortFrom,
                  "Auto-assign $PORT starting from <n>");
  cli::addBoolFlag(*cmd, "parallel", '\0', defaults.Parallel, "Run files in parallel");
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

TestFlags testFlags(const cli::Command& test) {
  TestFlags flags;
  flags.Update = cli::boolFlag(test, "update");
  flags.Keep = cli::boolFlag(test, "keep");
  flags.CleanEnv = cli::boolFlag(test, "clean-env");
  flags.Path = cli::stringArrayFlag(test, "path");
  flags.Timeout = cli::stringFlag(test, "timeout");
  flags.Verbose = cli::boolFlag(test, "verbose");
  flags.PortFrom = cli::intFlag(test, "port-from");
  flags.Parallel = cli::boolFlag(test, "parallel");
  return flags;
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
  return runCommandLine(*root, args, cli::standardStreams());
}

}  // namespace cresk
