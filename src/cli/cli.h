// A small command-line layer: a tree of commands with typed flags, generated
// help and usage screens, error reports with suggestions, and shell
// completion. It knows nothing about what the commands do.
//
// A tree is built once, executed once: parsing stores the flag values in the
// tree, where the chosen command's action reads them, and in the fields that
// flags are bound to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cresk::cli {

/// The kinds of value a flag holds.
enum class FlagKind { Bool, Int64, String, StringArray };

/// What a shell should offer while the user types a flag's value.
enum class ValueHint { Nothing, Files, Dirs };

/// One flag of a command: how it is written, its help text, its default and
/// the value the command line gave it.
struct Flag {
  std::string Name;
  char Shorthand = '\0';  ///< '\0' for none
  FlagKind Kind = FlagKind::Bool;
  std::string Help;
  std::string Default;  ///< the default as help shows it; "" for the kind's zero value
  ValueHint Hint = ValueHint::Nothing;
  bool Changed = false;  ///< set by the command line
  bool BoolValue = false;
  int64_t IntValue = 0;
  std::string StringValue;
  std::vector<std::string> ArrayValue;
  /// Copies the value into the field the flag is bound to; empty when the
  /// flag is read by name instead.
  std::function<void(const Flag&)> Store;
};

/// Where a command line writes: help and results to Out, reports to Err.
/// The program supplies them, so this layer never writes to a descriptor.
struct Streams {
  std::function<void(std::string_view)> Out;
  std::function<void(std::string_view)> Err;
};

struct Command;

/// A command's action, given the command (for its flags), the positional
/// arguments and the streams; returns an error text, "" for none.
using Action =
    std::function<std::string(const Command&, const std::vector<std::string>&, const Streams&)>;

/// Checks a command's positional arguments; returns an error text, "" when
/// they are acceptable.
using ArgsRule = std::function<std::string(const Command&, const std::vector<std::string>&)>;

/// Bits that tell a completion script what to do besides offering candidates.
enum CompletionDirective : int {
  CompletionDirectiveDefault = 0,  ///< offer file names when there is no candidate
  CompletionDirectiveNoFiles = 1,  ///< never fall back to file names
  CompletionDirectiveDirs = 2,     ///< offer directory names only
};

/// One word a shell may offer, with a short description ("" for none).
struct Candidate {
  std::string Value;
  std::string Description;
};

/// The answer to a completion request.
struct Completion {
  std::vector<Candidate> Candidates;
  int Directive = CompletionDirectiveDefault;
};

/// Completes a positional argument of `cmd` from the positional arguments
/// before it and the beginning the user typed.
using ArgsCompleter = std::function<Completion(
    const Command& cmd, const std::vector<std::string>& args, std::string_view toComplete)>;

/// A command: its texts, flags, subcommands and what it does. Outside this
/// layer it is always written cli::Command, apart from any the program has.
struct Command {
  std::string Use;  ///< the use line; its first word is the command's name
  std::string Short;
  std::string Long;
  bool Hidden = false;         ///< left out of listings, suggestions and completion
  bool ParsesFlags = true;     ///< false: every argument is positional, no help flag
  Action Run;                  ///< empty: the command only shows its help
  ArgsRule Args;               ///< empty: any positional arguments
  ArgsCompleter CompleteArgs;  ///< empty: nothing to offer for positional arguments
  std::vector<Flag> Flags;     ///< in the order declared
  std::vector<std::unique_ptr<Command>> Commands;  ///< in the order added
  Command* Parent = nullptr;
};

/// Adds `child` below `parent` and returns it.
Command& addCommand(Command& parent, std::unique_ptr<Command> child);

/// Declares a boolean flag on `cmd` (`shorthand` '\0' for none) and returns
/// it; the reference lasts until the next flag is declared.
Flag& addBoolFlag(Command& cmd, std::string name, char shorthand, bool def, std::string help);

/// Declares a signed 64-bit integer flag on `cmd` and returns it.
Flag& addIntFlag(Command& cmd, std::string name, char shorthand, int64_t def, std::string help);

/// Declares a text flag on `cmd` and returns it.
Flag& addStringFlag(Command& cmd, std::string name, char shorthand, std::string def,
                    std::string help);

/// Declares a repeatable text flag on `cmd` and returns it: the first
/// occurrence replaces the default, each one appends its whole value.
Flag& addStringArrayFlag(Command& cmd, std::string name, char shorthand,
                         std::vector<std::string> def, std::string help);

/// Declares a boolean flag on `cmd` bound to `*target`: its value now is the
/// default, and parsing the command line stores the flag's value there.
/// `*target` must outlive the tree.
Flag& bindBoolFlag(Command& cmd, std::string name, char shorthand, bool* target, std::string help);

/// Declares a signed 64-bit integer flag on `cmd` bound to `*target`.
Flag& bindIntFlag(Command& cmd, std::string name, char shorthand, int64_t* target,
                  std::string help);

/// Declares a text flag on `cmd` bound to `*target`.
Flag& bindStringFlag(Command& cmd, std::string name, char shorthand, std::string* target,
                     std::string help);

/// Declares a repeatable text flag on `cmd` bound to `*target`.
Flag& bindStringArrayFlag(Command& cmd, std::string name, char shorthand,
                          std::vector<std::string>* target, std::string help);

/// The flags in order of their names, as help lists them.
std::vector<const Flag*> flagsByName(const std::vector<Flag>& flags);

/// The flag of `cmd` called `name`, or nullptr.
const Flag* findFlag(const Command& cmd, std::string_view name);

/// The value of the boolean flag `name` of `cmd`. A name that `cmd` never
/// declared as a boolean flag is a fault of the program: it aborts with a
/// message instead of reading false.
bool boolFlag(const Command& cmd, std::string_view name);
/// The value of the integer flag `name` of `cmd`; aborts like boolFlag.
int64_t intFlag(const Command& cmd, std::string_view name);
/// The value of the text flag `name` of `cmd`; aborts like boolFlag.
std::string stringFlag(const Command& cmd, std::string_view name);
/// The value of the repeatable text flag `name` of `cmd`; aborts like boolFlag.
std::vector<std::string> stringArrayFlag(const Command& cmd, std::string_view name);

/// The argument rule of a command that takes no positional argument.
std::string noArgs(const Command& cmd, const std::vector<std::string>& args);

/// The command's name: the first word of its use line.
std::string commandName(const Command& cmd);

/// The root of the tree that `cmd`, a command below a root, belongs to.
Command& rootOf(const Command& cmd);

/// The names from the root down to `cmd`, separated by spaces.
std::string commandPath(const Command& cmd);

/// The command's help screen: its description, an empty line, its usage text.
std::string helpText(const Command& cmd);

/// The command's usage text, from "Usage:" to the final newline.
std::string usageText(const Command& cmd);

/// Positional arguments left by parsing flags, or the error that stopped it.
struct ParsedArgs {
  std::vector<std::string> Args;
  std::string Error;
  bool AfterDash = false;  ///< whether "--" ended the flags
  std::string Pending;     ///< the flag whose value was missing at the end, "" for none
};

/// Reads `args` against the flags of `cmd`, storing the values given:
/// flags anywhere, "--" ends them, "--name=value", "--name value", grouped
/// boolean shorthands. When every argument was read, bound flags store
/// their values (given or default) in their fields.
ParsedArgs parseFlags(Command& cmd, const std::vector<std::string>& args);

/// Reads a command line still being typed into `flags` (a copy of a
/// command's), passing over what it cannot read instead of stopping; bound
/// fields are left alone.
ParsedArgs parseFlagsLeniently(std::vector<Flag>& flags, const std::vector<std::string>& args);

/// The command that an argument list names, the arguments left for it, and
/// the unknown-command error when a word names no subcommand where one
/// belongs (Cmd is then the command whose subcommand it should have been).
struct FindResult {
  Command* Cmd = nullptr;
  std::vector<std::string> Args;
  std::string Error;
};

/// Walks from `root` along the command names in `args`.
FindResult findCommand(Command& root, const std::vector<std::string>& args);

/// Adds a help flag to every command and, below a root with subcommands, the
/// help command, the completion command and the hidden completion requests;
/// leaves what is already there.
void addDefaultCommands(Command& root);

/// Executes the command line `args` (the program name excepted): finds the
/// command, parses its flags, shows help or runs its action. Writes help to
/// Out and the report of any error to Err; returns the error text, "" for none.
std::string execute(Command& root, const std::vector<std::string>& args, const Streams& io);

/// Parses a boolean in the forms 1 t T TRUE true True 0 f F FALSE false False;
/// on failure sets `err` to the reason, as in `parsing "x": invalid syntax`.
bool parseBool(std::string_view text, bool* out, std::string* err);

/// Parses a signed 64-bit integer literal as integer flags take it, not
/// only decimal: optional sign, decimal digits or 0x, 0o, 0b and lone-0
/// (octal) forms, single underscores between digits. On failure sets `err`
/// to the reason ("invalid syntax" or "value out of range").
bool parseIntLiteral(std::string_view text, int64_t* out, std::string* err);

/// Adds the completion command, its bash, zsh, fish and powershell
/// subcommands, and the hidden commands that answer completion requests.
void addCompletionCommands(Command& root);

/// Answers a completion request: `words` are the arguments after the program
/// name, the last one being the (possibly empty) word under the cursor.
Completion complete(Command& root, const std::vector<std::string>& words);

/// The completion script for `shell` ("bash", "zsh", "fish" or "powershell");
/// `descriptions` asks for candidates' descriptions where the shell shows them.
std::string completionScript(const Command& root, std::string_view shell, bool descriptions);

/// The subcommands of `cmd` that help lists and completion offers, sorted by name.
std::vector<const Command*> listedSubcommands(const Command& cmd);

/// The listed subcommands of `cmd` whose names begin with `toComplete`.
Completion offerSubcommands(const Command& cmd, std::string_view toComplete);

}  // namespace cresk::cli
