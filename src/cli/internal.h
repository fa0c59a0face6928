// What the files of the command-line layer share among themselves. Programs
// include cli.h only.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"

namespace cresk::cli {

/// The hidden commands that answer completion requests, with and without
/// candidates' descriptions.
inline constexpr std::string_view kCompletionRequest = "__complete";
inline constexpr std::string_view kCompletionRequestNoDesc = "__completeNoDesc";

// --- flags.cpp ---------------------------------------------------------------

/// Whether the parser reads `word` as one or more flags: "-x...",
/// "--name...", but not "-" alone and not the "--" that ends the flags.
bool isFlagToken(std::string_view word);

/// Reads the flag word args[i] into `flags` and moves `i` past it and past
/// the value it took from the next word. Returns the error text, "" for none;
/// when the error is a missing value, `missing` (if given) gets the flag's name.
std::string readFlagToken(std::vector<Flag>& flags, const std::vector<std::string>& args, size_t& i,
                          std::string* missing);

/// Whether a flag of `flags` has the shorthand `c`.
bool hasShorthand(const std::vector<Flag>& flags, char c);

// --- command.cpp -------------------------------------------------------------

/// The subcommand of `cmd` called `name`, hidden or not, or nullptr.
Command* subcommandNamed(const Command& cmd, std::string_view name);

/// Whether help lists `cmd` and completion offers it: not hidden, and it
/// runs or has a listed subcommand.
bool isListed(const Command& cmd);

// --- help.cpp ----------------------------------------------------------------

/// The "Did you mean this?" block for a subcommand name `typed` that `cmd`
/// lacks, starting with its blank lines; "" when no name is close.
std::string suggestionsFor(const Command& cmd, std::string_view typed);

/// The help command of a program whose root is `root`.
std::unique_ptr<Command> helpCommand(const Command& root);

/// Adds a help flag to `cmd` and every command below it that parses flags
/// and has none yet.
void addHelpFlags(Command& cmd);

// --- completion_scripts.cpp --------------------------------------------------

/// A shell that the completion command writes a script for.
struct ShellInfo {
  std::string_view Name;
  std::string_view Script;        ///< with @NAME@, @ID@ and @REQUEST@ to fill in
  std::string_view LongTemplate;  ///< the help text of its subcommand, with @NAME@
  bool ShowsDescriptions;         ///< whether its script shows candidates' descriptions
};

/// The shells, in the order the completion command adds their subcommands.
std::span<const ShellInfo> completionShells();

/// `text` with every @NAME@ replaced by `program`.
std::string withProgramName(std::string_view text, std::string_view program);

}  // namespace cresk::cli
