// The command tree: building it, finding the command an argument list
// names, and executing that command.

#include <algorithm>

#include "cli/internal.h"
#include "cli/quote.h"

namespace cresk::cli {
namespace {

// The index of the first word in `args` that may name a subcommand of `cmd`,
// or npos when the flags before any such word end in "--" or in a flag that
// `cmd` cannot read (that flag's error is for `cmd` to report).
size_t firstWord(const Command& cmd, const std::vector<std::string>& args) {
  std::vector<Flag> scratch = cmd.Flags;
  for (size_t i = 0; i < args.size();) {
    if (args[i] == "--") return std::string::npos;
    if (!isFlagToken(args[i])) return i;
    if (!readFlagToken(scratch, args, i, nullptr).empty()) return std::string::npos;
  }
  return std::string::npos;
}

// Parses the flags of the chosen command and runs it. Returns the error,
// which the caller reports with the command's usage.
std::string runCommand(Command& cmd, const std::vector<std::string>& args, const Streams& io) {
  std::vector<std::string> positional = args;
  if (cmd.ParsesFlags) {
    ParsedArgs parsed = parseFlags(cmd, args);
    if (!parsed.Error.empty()) return parsed.Error;
    // A program may declare a "help" flag of its own, of any kind.
    const Flag* help = findFlag(cmd, "help");
    if (help != nullptr && help->Kind == FlagKind::Bool && help->BoolValue) {
      io.Out(helpText(cmd));
      return "";
    }
    positional = std::move(parsed.Args);
  }
  if (!cmd.Run) {
    io.Out(helpText(cmd));
    return "";
  }
  if (cmd.Args) {
    std::string err = cmd.Args(cmd, positional);
    if (!err.empty()) return err;
  }
  return cmd.Run(cmd, positional, io);
}

}  // namespace

Command* subcommandNamed(const Command& cmd, std::string_view name) {
  for (const auto& child : cmd.Commands) {
    if (commandName(*child) == name) return child.get();
  }
  return nullptr;
}

bool isListed(const Command& cmd) {
  return !cmd.Hidden && (cmd.Run || !listedSubcommands(cmd).empty());
}

Command& addCommand(Command& parent, std::unique_ptr<Command> child) {
  child->Parent = &parent;
  parent.Commands.push_back(std::move(child));
  return *parent.Commands.back();
}

std::string noArgs(const Command& cmd, const std::vector<std::string>& args) {
  if (args.empty()) return "";
  return "unknown command " + quoteUtf8(args[0]) + " for " + quoteUtf8(commandPath(cmd));
}

std::string commandName(const Command& cmd) { return cmd.Use.substr(0, cmd.Use.find(' ')); }

Command& rootOf(const Command& cmd) {
  Command* root = cmd.Parent;
  while (root->Parent != nullptr) root = root->Parent;
  return *root;
}

std::string commandPath(const Command& cmd) {
  if (cmd.Parent == nullptr) return commandName(cmd);
  return commandPath(*cmd.Parent) + " " + commandName(cmd);
}

std::vector<const Command*> listedSubcommands(const Command& cmd) {
  std::vector<const Command*> listed;
  for (const auto& child : cmd.Commands) {
    if (isListed(*child)) listed.push_back(child.get());
  }
  std::sort(listed.begin(), listed.end(),
            [](const Command* a, const Command* b) { return commandName(*a) < commandName(*b); });
  return listed;
}

FindResult findCommand(Command& root, const std::vector<std::string>& args) {
  FindResult result{&root, args, ""};
  while (result.Cmd->ParsesFlags) {
    size_t at = firstWord(*result.Cmd, result.Args);
    if (at == std::string::npos) break;
    const std::string& word = result.Args[at];
    Command* next = subcommandNamed(*result.Cmd, word);
    if (next == nullptr) {
      // Where only a subcommand can go, a word that names none is a typo.
      if (!result.Cmd->Run && !result.Cmd->Commands.empty()) {
        result.Error = "unknown command " + quoteUtf8(word) + " for " +
                       quoteUtf8(commandPath(*result.Cmd)) + suggestionsFor(*result.Cmd, word);
      }
      break;
    }
    result.Args.erase(result.Args.begin() + static_cast<std::ptrdiff_t>(at));
    result.Cmd = next;
  }
  return result;
}

void addDefaultCommands(Command& root) {
  if (!root.Commands.empty()) {
    if (subcommandNamed(root, "help") == nullptr) addCommand(root, helpCommand(root));
    if (subcommandNamed(root, "completion") == nullptr) addCompletionCommands(root);
  }
  addHelpFlags(root);
}

std::string execute(Command& root, const std::vector<std::string>& args, const Streams& io) {
  addDefaultCommands(root);
  FindResult found = findCommand(root, args);
  if (!found.Error.empty()) {
    io.Err("Error: " + found.Error + "\nRun '" + commandPath(*found.Cmd) + " --help' for usage.\n");
    return found.Error;
  }
  std::string err = runCommand(*found.Cmd, found.Args, io);
  if (!err.empty()) io.Err("Error: " + err + "\n" + usageText(*found.Cmd) + "\n");
  return err;
}

}  // namespace cresk::cli
