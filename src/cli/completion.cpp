// Shell completion: the `completion` command with one script per shell, and
// the hidden commands those scripts call to ask what to offer.
//
// A script runs `PROGRAM __complete WORDS... CURRENT` (or __completeNoDesc).
// The answer is one candidate per line, "value" or "value\tdescription",
// then a line ":N" holding the CompletionDirective bits.

#include <string>
#include <vector>

#include "cli/internal.h"

namespace cresk::cli {
namespace {

// Answers a shell's question at a tab press: which words can go where the cursor is. The request
// command hands its words to complete(), which takes the last as the word being typed, follows the
// others down the command tree and reads their flags into a copy. It then picks one source: a
// flag's value hint, flag names, subcommand names or the command's own CompleteArgs. The request
// command prints the candidates and ends with the directive line that the scripts read.
Completion valueCompletion(const Flag& flag) {
  Completion result;
  switch (flag.Hint) {
    case ValueHint::Nothing:
      result.Directive = CompletionDirectiveNoFiles;
      break;
    case ValueHint::Files:
      result.Directive = CompletionDirectiveDefault;
      break;
    case ValueHint::Dirs:
      result.Directive = CompletionDirectiveDirs;
      break;
  }
  return result;
}

// The flags worth offering for a word that begins with "-": long names, and
// shorthands when they match too; a flag already given only when repeatable.
Completion flagCompletion(const std::vector<Flag>& flags, std::string_view toComplete) {
  Completion result{{}, CompletionDirectiveNoFiles};
  for (const Flag* f : flagsByName(flags)) {
    // Changed was set by the lenient parse in complete(), so flags typed earlier on the line count
    // as given.
    if (f->Changed && f->Kind != FlagKind::StringArray) continue;
    std::string name = "--" + f->Name;
    // For a flag "output" with shorthand "o", the word "-" yields both "--output" and "-o", while
    // "--o" yields just the long name.
    if (name.starts_with(toComplete)) result.Candidates.push_back({name, f->Help});
    std::string shorthand = f->Shorthand != '\0' ? std::string("-") + f->Shorthand : "";
    if (!shorthand.empty() && shorthand.starts_with(toComplete)) {
      result.Candidates.push_back({shorthand, f->Help});
    }
  }
  return result;
}

std::unique_ptr<Command> requestCommand(std::string_view name, bool descriptions) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = std::string(name) + " [command-line]";
  cmd->Short = "Request shell completion choices for the specified command-line";
  cmd->Hidden = true;
  // The words belong to another command line, so they must arrive unread; otherwise a "--help"
  // among them would print this command's own help.
  cmd->ParsesFlags = false;
  cmd->Run = [descriptions](const Command& self, const std::vector<std::string>& args,
                            const Streams& io) {
    Completion answer = complete(rootOf(self), args);
    std::string out;
    for (const Candidate& c : answer.Candidates) {
      out += c.Value;
      // An answer line holds one candidate, so a description is cut at its first newline; without
      // one, find gives npos and substr keeps it whole.
      std::string description = c.Description.substr(0, c.Description.find('\n'));
      if (descriptions && !description.empty()) out += "\t" + description;
      out += "\n";
    }
    // Appended, not ":" + std::to_string(...): g++ 12 at -O2 takes the
    // insert that "x" + std::string makes for an overlapping copy (-Wrestrict).
    out.append(":").append(std::to_string(answer.Directive)).append("\n");
    io.Out(out);
    return std::string();
  };
  return cmd;
}

std::unique_ptr<Command> shellCommand(const ShellInfo& shell, const std::string& program) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = std::string(shell.Name);
  cmd->Short = "Generate the autocompletion script for " + std::string(shell.Name);
  cmd->Long = withProgramName(shell.LongTemplate, program);
  cmd->Args = noArgs;
  if (shell.ShowsDescriptions) {
    addBoolFlag(*cmd, "no-descriptions", '\0', false, "disable completion descriptions");
  }
  cmd->Run = [shell](const Command& self, const std::vector<std::string>&, const Streams& io) {
    // The order matters: where no flag was declared, the left side is false and boolFlag, which
    // aborts on an undeclared flag, is not reached.
    bool descriptions = shell.ShowsDescriptions && !boolFlag(self, "no-descriptions");
    io.Out(completionScript(rootOf(self), shell.Name, descriptions));
    return std::string();
  };
  return cmd;
}

}  // namespace

void addCompletionCommands(Command& root) {
  std::string program = commandName(root);
  auto completion = std::make_unique<Command>();
  completion->Use = "completion";
  completion->Short = "Generate the autocompletion script for the specified shell";
  completion->Long =
      "Generate the autocompletion script for " + program +
      " for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n";
  for (const ShellInfo& shell : completionShells())
    addCommand(*completion, shellCommand(shell, program));
  // Moving the pointer leaves the Command at its address, so the Parent pointers of the shell
  // commands added above stay valid.
  addCommand(root, std::move(completion));
  addCommand(root, requestCommand(kCompletionRequest, true));
  addCommand(root, requestCommand(kCompletionRequestNoDesc, false));
}

Completion complete(Command& root, const std::vector<std::string>& words) {
  std::vector<std::string> before = words;
  std::string toComplete;
  if (!before.empty()) {
    toComplete = before.back();
    before.pop_back();
  }
  // The error is not needed here: a word that names no subcommand stays in found.Args, and the
  // deepest command reached answers.
  FindResult found = findCommand(root, before);
  const Command& cmd = *found.Cmd;
  const Completion nothing{{}, CompletionDirectiveNoFiles};
  if (!cmd.ParsesFlags) return nothing;

  // Parsing a copy keeps the real flags' values and Changed marks as they were.
  std::vector<Flag> flags = cmd.Flags;
  ParsedArgs typed = parseFlagsLeniently(flags, found.Args);
  // This goes before the "-" test because a flag that wants a value takes the next word even when
  // it starts with "-".
  if (!typed.Pending.empty()) return valueCompletion(*findFlag(cmd, typed.Pending));
  if (!typed.AfterDash && toComplete.starts_with("-")) {
    // In "--path=sr" the "=" is at 6, so substr(2, 4) gives "path".
    size_t eq = toComplete.find('=');
    if (eq == std::string::npos) return flagCompletion(flags, toComplete);
    const Flag* flag =
        toComplete.starts_with("--") ? findFlag(cmd, toComplete.substr(2, eq - 2)) : nullptr;
    return flag != nullptr && flag->Kind != FlagKind::Bool ? valueCompletion(*flag) : nothing;
  }
  // A positional word already typed rules out a subcommand, as does "--".
  if (!typed.AfterDash && typed.Args.empty() && !listedSubcommands(cmd).empty()) {
    return offerSubcommands(cmd, toComplete);
  }
  if (cmd.CompleteArgs) return cmd.CompleteArgs(cmd, typed.Args, toComplete);
  return nothing;
}

// Candidates come out sorted by name, and hidden commands are left out, because listedSubcommands
// does both. An empty word matches every listed name.
Completion offerSubcommands(const Command& cmd, std::string_view toComplete) {
  Completion result{{}, CompletionDirectiveNoFiles};
  for (const Command* sub : listedSubcommands(cmd)) {
    std::string name = commandName(*sub);
    if (name.starts_with(toComplete)) result.Candidates.push_back({name, sub->Short});
  }
  return result;
}

}  // namespace cresk::cli
