/*
 * Turns an argument list into the run of one command in a tree. execute first completes the tree
 * with default commands and help flags, then findCommand walks down it, taking command names out
 * of the arguments, and runCommand parses what is left and calls the action. Parsed values live in
 * the tree's own Flag objects, so parsing the same tree again starts from the values of the
 * previous run. Errors travel as strings, with the empty string for success, and execute reports
 * them. Help and usage texts are generated from the same tree.
 */
#include "cli.h"

#include <algorithm>
#include <limits>

#include "output.h"
#include "quote.h"

namespace cresk::cli {
namespace {

// Columns that the names in "Available Commands:" are padded to at least.
constexpr size_t kMinNamePadding = 11;

// Folds ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 sequences,
// pass through unchanged.
std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string trimTrailingSpace(std::string_view s) {
  size_t end = s.find_last_not_of(" \t\n\r\v\f");
  return std::string(end == std::string_view::npos ? "" : s.substr(0, end + 1));
}

// Levenshtein distance in a single row: after round i, row[j] is the cost of turning the first i
// characters of `a` into the first j of `b`. "stat" against "status" gives 2, for two insertions;
// "hlep" against "help" also gives 2, since a swap counts as two edits.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    // Holds the previous round's row[j - 1], which the inner loop has already overwritten by the
    // time the substitution cost needs it.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t above = row[j];
      size_t substitute = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The returned reference points into the Flags vector, so the next push_back may invalidate it.
// Callers set the typed value through it at once.
Flag& addFlag(Command& cmd, std::string name, char shorthand, FlagKind kind, std::string def,
              std::string help) {
  Flag flag;
  flag.Name = std::move(name);
  flag.Shorthand = shorthand;
  flag.Kind = kind;
  flag.Default = std::move(def);
  flag.Help = std::move(help);
  cmd.Flags.push_back(std::move(flag));
  return cmd.Flags.back();
}

// The flag called `name` in `flags`, const or not, or nullptr.
template <typename Flags>
auto flagNamed(Flags& flags, std::string_view name) -> decltype(&flags[0]) {
  for (auto& f : flags) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

Flag* flagWithShorthand(std::vector<Flag>& flags, char c) {
  for (Flag& f : flags) {
    // Flags without a shorthand all store '\0', so that value must not count as a match.
    if (f.Shorthand != '\0' && f.Shorthand == c) return &f;
  }
  return nullptr;
}

// A word that the parser reads as one or more flags: "-x...", "--name...",
// but not "-" alone and not the "--" that ends the flags.
bool isFlagToken(std::string_view s) { return s.size() >= 2 && s[0] == '-' && s != "--"; }

std::string invalidArgument(const Flag& flag, std::string_view value, const std::string& reason) {
  std::string shown = "--" + flag.Name;
  if (flag.Shorthand != '\0') shown = std::string("-") + flag.Shorthand + ", " + shown;
  return "invalid argument " + quote(value) + " for " + quote(shown) + " flag: " + reason;
}

// The parsers write their output only on success, so a rejected value leaves both the old value
// and Changed as they were. For the scalar kinds a repeated flag overwrites, so the last
// occurrence wins.
std::string setFlag(Flag& flag, std::string_view value) {
  std::string reason;
  switch (flag.Kind) {
    case FlagKind::Bool:
      if (!parseBool(value, &flag.BoolValue, &reason)) return invalidArgument(flag, value, reason);
      break;
    case FlagKind::Int64:
      if (!parseInt64(value, &flag.IntValue, &reason)) return invalidArgument(flag, value, reason);
      break;
    case FlagKind::String:
      flag.StringValue = value;
      break;
    case FlagKind::StringArray:
      // The first occurrence replaces the default rather than adding to it.
      if (!flag.Changed) flag.ArrayValue.clear();
      flag.ArrayValue.emplace_back(value);
      break;
  }
  flag.Changed = true;
  return "";
}

// Reads the flag word args[i] into `flags` and moves `i` past it and past the
// value it took from the next word. Returns the error text, "" for none; when
// the error is a missing value, `missing` (if given) gets the flag's name.
std::string readFlagToken(std::vector<Flag>& flags, const std::vector<std::string>& args, size_t& i,
                          std::string* missing) {
  // `i` moves on before anything is checked, so callers make progress even on an error, and
  // args[i] is now the candidate for a separate value. Callers must have checked the word with
  // isFlagToken, which guarantees that word[1] exists.
  const std::string& word = args[i++];
  if (word[1] == '-') {
    std::string_view body = std::string_view(word).substr(2);
    // Rejects words such as "---x" and "--=v", which have no usable name.
    if (body.empty() || body[0] == '-' || body[0] == '=') return "bad flag syntax: " + word;
    // Only the first '=' separates, so "--a=b=c" gives `a` the value "b=c", and "--a=" gives it an
    // empty one. Without '=', eq is npos and the name is the whole body.
    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    Flag* flag = flagNamed(flags, name);
    if (flag == nullptr) return "unknown flag: --" + std::string(name);
    if (eq != std::string_view::npos) return setFlag(*flag, body.substr(eq + 1));
    // A boolean flag never takes the next word: in "--x false", "false" is left as a positional
    // argument, and only "--x=false" turns the flag off.
    if (flag->Kind == FlagKind::Bool) return setFlag(*flag, "true");
    // The next word is taken whatever it looks like, even when it starts with '-' or is "--".
    if (i < args.size()) return setFlag(*flag, args[i++]);
    if (missing != nullptr) *missing = flag->Name;
    return "flag needs an argument: " + word;
  }

  // A group of shorthands such as "-uv"; a letter that takes a value ends
  // the group, its value being the rest of the group or the next word.
  std::string_view letters = std::string_view(word).substr(1);
  // Each round handles one letter and leaves the unread part in `rest`. For "-uv" with boolean
  // `u`, the first round sets `u` and leaves "v". If `v` takes a value, the second round uses the
  // next word and leaves nothing, which ends the loop.
  while (!letters.empty()) {
    auto letter = static_cast<unsigned char>(letters[0]);
    Flag* flag = flagWithShorthand(flags, letters[0]);
    if (flag == nullptr) {
      return "unknown shorthand flag: " + quoteChar(letter) + " in -" + std::string(letters);
    }
    std::string_view value;
    std::string_view rest;
    // For a flag `n` that takes a value, "-n=5", "-n5" and "-n 5" all give "5". The size test
    // demands a character after '=', so in "-n=" the '=' itself becomes the value. This branch
    // comes before the boolean one so that "-u=false" works.
    if (letters.size() > 2 && letters[1] == '=') {
      value = letters.substr(2);
    } else if (flag->Kind == FlagKind::Bool) {
      value = "true";
      rest = letters.substr(1);
    } else if (letters.size() > 1) {
      value = letters.substr(1);
    } else if (i < args.size()) {
      value = args[i++];
    } else {
      if (missing != nullptr) *missing = flag->Name;
      return "flag needs an argument: " + quoteChar(letter) + " in -" + std::string(letters);
    }
    // Letters before a failing one have already been stored; nothing is rolled back.
    std::string err = setFlag(*flag, value);
    if (!err.empty()) return err;
    letters = rest;
  }
  return "";
}

// Reads `args` into `flags` and the positional arguments; stops at the first
// error unless `keepGoing`.
ParseResult readArgs(std::vector<Flag>& flags, const std::vector<std::string>& args,
                     bool keepGoing) {
  ParseResult result;
  // The header has no increment because readFlagToken advances `i` by one or two words itself.
  for (size_t i = 0; i < args.size();) {
    if (result.AfterDash || !isFlagToken(args[i])) {
      // Only the first "--" is swallowed. After it, every word is positional, including flags and
      // further "--" words; a lone "-" is positional anywhere.
      if (!result.AfterDash && args[i] == "--") {
        result.AfterDash = true;
      } else {
        result.Args.push_back(args[i]);
      }
      i++;
      continue;
    }
    // A value can only be missing when no words remain, so clearing this before each flag word
    // leaves it set only if the very last word lacked its value.
    result.Pending.clear();
    std::string err = readFlagToken(flags, args, i, &result.Pending);
    if (!err.empty() && !keepGoing) {
      result.Error = std::move(err);
      break;
    }
  }
  return result;
}

// The match is exact and case-sensitive, and it ignores Hidden, so hidden commands can still be
// run by name.
Command* subcommandNamed(const Command& cmd, std::string_view name) {
  for (const auto& child : cmd.Commands) {
    if (commandName(*child) == name) return child.get();
  }
  return nullptr;
}

// Recurses through listedSubcommands: a command without an action is listed only if something
// below it is, so an empty group, or one with only hidden members, disappears from help and
// completion.
bool isListed(const Command& cmd) {
  return !cmd.Hidden && (cmd.Run || !listedSubcommands(cmd).empty());
}

// The index of the first word in `args` that may name a subcommand of `cmd`,
// or npos when the flags before any such word end in "--" or in a flag that
// `cmd` cannot read (that flag's error is for `cmd` to report).
size_t firstWord(const Command& cmd, const std::vector<std::string>& args) {
  // The flags are read only to learn how many words each one occupies. Working on a copy keeps the
  // tree's values and Changed marks untouched until the real parse.
  std::vector<Flag> scratch = cmd.Flags;
  for (size_t i = 0; i < args.size();) {
    if (args[i] == "--") return std::string::npos;
    if (!isFlagToken(args[i])) return i;
    if (!readFlagToken(scratch, args, i, nullptr).empty()) return std::string::npos;
  }
  return std::string::npos;
}

// Returns text that starts with two newlines, ready to be appended to an error message, or "" when
// nothing is close enough.
std::string suggestionsFor(const Command& cmd, std::string_view typed) {
  std::string lowered = toLower(typed);
  std::string block;
  for (const auto& child : cmd.Commands) {
    if (!isListed(*child)) continue;
    std::string name = toLower(commandName(*child));
    // The prefix test catches abbreviations that are too far away in edits: "comp" is six
    // insertions from "completion" but still suggests it.
    if (editDistance(lowered, name) <= 2 || name.starts_with(lowered)) {
      block += "\t" + commandName(*child) + "\n";
    }
  }
  return block.empty() ? "" : "\n\nDid you mean this?\n" + block;
}

std::string useLine(const Command& cmd) {
  std::string line = cmd.Parent != nullptr ? commandPath(*cmd.Parent) + " " + cmd.Use : cmd.Use;
  // A use line that already places "[flags]" itself is not given a second one.
  if (!cmd.Flags.empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string valueWord(FlagKind kind) {
  switch (kind) {
    case FlagKind::Bool:
      return "";
    case FlagKind::Int64:
      return "int";
    case FlagKind::String:
      return "string";
    case FlagKind::StringArray:
      return "stringArray";
  }
  return "";
}

// The flag lines of a usage text, sorted by name, help texts in one column,
// each line ended by a newline.
std::string flagLines(const Command& cmd) {
  std::vector<const Flag*> flags = flagsByName(cmd.Flags);

  std::vector<std::string> starts;
  size_t widest = 0;
  for (const Flag* f : flags) {
    // Without a shorthand, six spaces stand in for "  -x, ", so the "--" of every line starts in
    // the same column.
    std::string start = f->Shorthand != '\0' ? std::string("  -") + f->Shorthand + ", --" + f->Name
                                             : "      --" + f->Name;
    std::string word = valueWord(f->Kind);
    if (!word.empty()) start += " " + word;
    widest = std::max(widest, start.size());
    starts.push_back(std::move(start));
  }

  std::string out;
  for (size_t k = 0; k < flags.size(); k++) {
    const Flag& f = *flags[k];
    // `widest` is the longest start, so the subtraction cannot wrap and even the longest line
    // keeps three spaces before its help text.
    out += starts[k] + std::string(widest + 3 - starts[k].size(), ' ') + f.Help;
    if (!f.Default.empty()) {
      out += " (default " + (f.Kind == FlagKind::String ? quote(f.Default) : f.Default) + ")";
    }
    out += "\n";
  }
  return out;
}

// How the help command names the words it could not find: [`a` `b`].
std::string helpTopic(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t k = 0; k < args.size(); k++) {
    if (k > 0) out += " ";
    out += backquote(args[k]);
  }
  return out + "]";
}

std::unique_ptr<Command> helpCommand(const Command& root) {
  auto help = std::make_unique<Command>();
  help->Use = "help [command]";
  help->Short = "Help about any command";
  help->Long = "Help provides help for any command in the application.\nSimply type " +
               commandName(root) + " help [path to command] for full details.";
  // The root is looked up from `self` at run time rather than captured. An unknown topic is
  // reported here and still returns "", so execute adds no second report and treats the run as a
  // success.
  help->Run = [](const Command& self, const std::vector<std::string>& args, const Streams& io) {
    Command& root = rootOf(self);
    FindResult found = findCommand(root, args);
    if (!found.Error.empty()) {
      io.Err("Unknown help topic " + helpTopic(args) + "\n" + usageText(root));
    } else {
      io.Out(helpText(*found.Cmd));
    }
    return std::string();
  };
  help->CompleteArgs = [](const Command& self, const std::vector<std::string>& args,
                          std::string_view toComplete) {
    FindResult found = findCommand(rootOf(self), args);
    // Leftover words mean that the path already typed does not lead to a command, so nothing below
    // it can be offered.
    if (!found.Error.empty() || !found.Args.empty()) {
      return Completion{{}, CompletionDirectiveNoFiles};
    }
    return offerSubcommands(*found.Cmd, toComplete);
  };
  return help;
}

// A command's own "help" flag is kept, and if it uses 'h' for something else, the added flag goes
// without a shorthand. Children are visited even when the command itself parses no flags.
void addHelpFlags(Command& cmd) {
  if (cmd.ParsesFlags && findFlag(cmd, "help") == nullptr) {
    char shorthand = flagWithShorthand(cmd.Flags, 'h') == nullptr ? 'h' : '\0';
    addBoolFlag(cmd, "help", shorthand, false, "help for " + commandName(cmd));
  }
  for (auto& child : cmd.Commands) addHelpFlags(*child);
}

// Parses the flags of the chosen command and runs it. Returns the error,
// which the caller reports with the command's usage.
std::string runCommand(Command& cmd, const std::vector<std::string>& args, const Streams& io) {
  // For a command that does not parse flags, this untouched copy goes to the action, so even
  // "--help" arrives there as an ordinary argument.
  std::vector<std::string> positional = args;
  if (cmd.ParsesFlags) {
    ParseResult parsed = parseFlags(cmd, args);
    if (!parsed.Error.empty()) return parsed.Error;
    // Tested after parsing but before the argument rule: "--help" works with unacceptable
    // positional arguments, while a malformed flag is still reported as an error.
    if (boolFlag(cmd, "help")) {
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

Streams standardStreams() { return Streams{writeOut, writeErr}; }

// Children are held by pointer, so the returned reference stays valid as more are added. The child
// keeps the parent's address, so the parent must not be moved afterwards.
Command& addCommand(Command& parent, std::unique_ptr<Command> child) {
  child->Parent = &parent;
  parent.Commands.push_back(std::move(child));
  return *parent.Commands.back();
}

// A false default is recorded as "", which makes flagLines leave out the "(default ...)" note.
Flag& addBoolFlag(Command& cmd, std::string name, char shorthand, bool def, std::string help) {
  Flag& flag =
      addFlag(cmd, std::move(name), shorthand, FlagKind::Bool, def ? "true" : "", std::move(help));
  flag.BoolValue = def;
  return flag;
}

Flag& addIntFlag(Command& cmd, std::string name, char shorthand, int64_t def, std::string help) {
  Flag& flag = addFlag(cmd, std::move(name), shorthand, FlagKind::Int64,
                       def != 0 ? std::to_string(def) : "", std::move(help));
  flag.IntValue = def;
  return flag;
}

Flag& addStringFlag(Command& cmd, std::string name, char shorthand, std::string def,
                    std::string help) {
  // `def` is copied into the help default here because the next statement moves it into the value.
  Flag& flag = addFlag(cmd, std::move(name), shorthand, FlagKind::String, def, std::move(help));
  flag.StringValue = std::move(def);
  return flag;
}

Flag& addStringArrayFlag(Command& cmd, std::string name, char shorthand,
                         std::vector<std::string> def, std::string help) {
  std::string shown;
  if (!def.empty()) {
    // The defaults "a" and "b" are shown as "[a,b]"; an empty list leaves the text empty.
    for (const std::string& v : def) shown += (shown.empty() ? "[" : ",") + v;
    shown += "]";
  }
  Flag& flag =
      addFlag(cmd, std::move(name), shorthand, FlagKind::StringArray, shown, std::move(help));
  flag.ArrayValue = std::move(def);
  return flag;
}

std::vector<const Flag*> flagsByName(const std::vector<Flag>& flags) {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->Name < b->Name; });
  return sorted;
}

const Flag* findFlag(const Command& cmd, std::string_view name) {
  return flagNamed(cmd.Flags, name);
}

bool boolFlag(const Command& cmd, std::string_view name) {
  const Flag* f = findFlag(cmd, name);
  return f != nullptr && f->BoolValue;
}

int64_t intFlag(const Command& cmd, std::string_view name) {
  const Flag* f = findFlag(cmd, name);
  return f != nullptr ? f->IntValue : 0;
}

std::string stringFlag(const Command& cmd, std::string_view name) {
  const Flag* f = findFlag(cmd, name);
  return f != nullptr ? f->StringValue : "";
}

std::vector<std::string> stringArrayFlag(const Command& cmd, std::string_view name) {
  const Flag* f = findFlag(cmd, name);
  return f != nullptr ? f->ArrayValue : std::vector<std::string>();
}

// Only the first surplus word is named, in the same wording as an unknown subcommand.
std::string noArgs(const Command& cmd, const std::vector<std::string>& args) {
  if (args.empty()) return "";
  return "unknown command " + quote(args[0]) + " for " + quote(commandPath(cmd));
}

std::string commandName(const Command& cmd) { return cmd.Use.substr(0, cmd.Use.find(' ')); }

Command& rootOf(const Command& cmd) {
  // The walk starts at the parent, so `cmd` must have one; a root passed here would lead to a null
  // dereference in the loop. The Parent pointers also give a mutable root from a const command.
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

// Unlike the suggestions, this prefix test is case-sensitive. An empty `toComplete` matches every
// listed subcommand.
Completion offerSubcommands(const Command& cmd, std::string_view toComplete) {
  Completion result{{}, CompletionDirectiveNoFiles};
  for (const Command* sub : listedSubcommands(cmd)) {
    std::string name = commandName(*sub);
    if (name.starts_with(toComplete)) result.Candidates.push_back({name, sub->Short});
  }
  return result;
}

std::string usageText(const Command& cmd) {
  std::vector<const Command*> subcommands = listedSubcommands(cmd);
  std::string out = "Usage:";
  // A command that has both an action and listed subcommands gets two usage lines, one for each
  // way of calling it.
  if (cmd.Run) out += "\n  " + useLine(cmd);
  if (!subcommands.empty()) {
    out += "\n  " + commandPath(cmd) + " [command]";
    // The column grows only for names longer than the minimum: "help" is padded with 7 spaces to
    // 11, then one more space separates it from its description.
    size_t width = kMinNamePadding;
    for (const Command* sub : subcommands) width = std::max(width, commandName(*sub).size());
    out += "\n\nAvailable Commands:";
    for (const Command* sub : subcommands) {
      std::string name = commandName(*sub);
      out += "\n  " + name + std::string(width - name.size(), ' ') + " " + sub->Short;
    }
  }
  // The final newline of the flag lines is trimmed so that the next section, or the end of the
  // text, supplies its own spacing.
  if (!cmd.Flags.empty()) out += "\n\nFlags:\n" + trimTrailingSpace(flagLines(cmd));
  if (!subcommands.empty()) {
    out += "\n\nUse \"" + commandPath(cmd) +
           " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

std::string helpText(const Command& cmd) {
  std::string description = trimTrailingSpace(cmd.Long.empty() ? cmd.Short : cmd.Long);
  std::string out = description.empty() ? "" : description + "\n\n";
  // A command with neither action nor subcommands shows only its description.
  if (cmd.Run || !cmd.Commands.empty()) out += usageText(cmd);
  return out;
}

ParseResult parseFlags(Command& cmd, const std::vector<std::string>& args) {
  return readArgs(cmd.Flags, args, false);
}

ParseResult parseFlagsLeniently(std::vector<Flag>& flags, const std::vector<std::string>& args) {
  return readArgs(flags, args, true);
}

FindResult findCommand(Command& root, const std::vector<std::string>& args) {
  FindResult result{&root, args, ""};
  // Stops at a command that does not parse its flags, so words after its name are never taken for
  // subcommands.
  while (result.Cmd->ParsesFlags) {
    // Flags ahead of a command name stay in Args and are parsed later by the command finally
    // chosen. With a boolean `v`, "-v sub x" gives index 1; removing "sub" leaves "-v x" for the
    // next round.
    size_t at = firstWord(*result.Cmd, result.Args);
    if (at == std::string::npos) break;
    // This refers into result.Args, so the erase below must come after its last use.
    const std::string& word = result.Args[at];
    Command* next = subcommandNamed(*result.Cmd, word);
    if (next == nullptr) {
      // Where only a subcommand can go, a word that names none is a typo.
      if (!result.Cmd->Run && !result.Cmd->Commands.empty()) {
        result.Error = "unknown command " + quote(word) + " for " +
                       quote(commandPath(*result.Cmd)) + suggestionsFor(*result.Cmd, word);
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
  // Runs last so that the help and completion commands just added get their help flags too.
  addHelpFlags(root);
}

std::string execute(Command& root, const std::vector<std::string>& args, const Streams& io) {
  addDefaultCommands(root);
  FindResult found = findCommand(root, args);
  if (!found.Error.empty()) {
    // A wrong command name gets a short pointer to the help of the deepest command reached,
    // whereas errors from runCommand are followed by the full usage text.
    io.Err("Error: " + found.Error + "\nRun '" + commandPath(*found.Cmd) + " --help' for usage.\n");
    return found.Error;
  }
  std::string err = runCommand(*found.Cmd, found.Args, io);
  if (!err.empty()) io.Err("Error: " + err + "\n" + usageText(*found.Cmd) + "\n");
  return err;
}

// Only the listed spellings match, so "tRUE" or "yes" fails. `out` is written only on success and
// `err` only on failure.
bool parseBool(std::string_view text, bool* out, std::string* err) {
  static const std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) {
    *out = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
    *out = false;
    return true;
  }
  *err = "parsing " + quote(text) + ": invalid syntax";
  return false;
}

namespace {

// Whether every underscore in an integer literal stands between two digits,
// a base prefix counting as a digit ("0x_1f" and "1_000" but not "1__0").
bool underscoresOK(std::string_view s) {
  // A small state machine over `last`, the class of the previous character. "1__0" fails at the
  // second underscore, "_1" at the first because nothing precedes it, and "1_" at the final
  // return.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  char last = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    // Setting bit 0x20 lowers an ASCII letter, so "0X" and "0x" are treated alike.
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      last = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    char lower = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && lower >= 'a' && lower <= 'f')) {
      last = '0';
    } else if (c == '_') {
      if (last != '0') return false;
      last = '_';
    } else {
      // Other characters are accepted here unless they follow an underscore; judging the digits
      // themselves is left to parseInt64.
      if (last == '_') return false;
      last = '!';
    }
  }
  return last != '_';
}

}  // namespace

// Strips the sign and base prefix, accumulates the magnitude unsigned, and applies the sign at the
// end. `out` is written only when everything succeeded.
bool parseInt64(std::string_view text, int64_t* out, std::string* err) {
  auto fail = [&](const char* why) {
    *err = "parsing " + quote(text) + ": " + why;
    return false;
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return fail("invalid syntax");

  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. The text "0x" therefore falls to octal,
    // where 'x' is no valid digit and fails.
    char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    base = p == 'x' ? 16 : p == 'b' ? 2 : 8;
    // "0x1f" leaves "1f" and "017" leaves "17". A plain "0" leaves nothing, so the loop does not
    // run and the value stays 0.
    s.remove_prefix(p == 'x' || p == 'o' || p == 'b' ? 2 : 1);
  }

  uint64_t value = 0;
  bool overflow = false;
  bool underscores = false;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    char lower = static_cast<char>(c | 0x20);
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower >= 'a' && lower <= 'z') {
      // Letters count from 10 up to 35, and the comparison with `base` below rejects those that
      // the base does not have.
      digit = static_cast<unsigned>(lower - 'a' + 10);
    } else {
      return fail("invalid syntax");
    }
    if (digit >= base) return fail("invalid syntax");
    // The test is rearranged so that it cannot wrap itself. Overflow is only noted, so the
    // remaining characters are still checked and bad syntax takes precedence over a range error.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) overflow = true;
    if (!overflow) value = value * base + digit;
  }
  // The check gets the full text because the base prefix, already stripped from `s`, decides
  // whether an underscore right after it is allowed.
  if (underscores && !underscoresOK(text)) return fail("invalid syntax");

  // The negative side reaches one further: -9223372036854775808 is accepted, but the same digits
  // without the sign are out of range. Negating as unsigned below lets that lowest value through
  // without signed overflow.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || value > limit) return fail("value out of range");
  *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

}  // namespace cresk::cli
