// Help and usage screens, the help command and flag, and the suggestions
// offered for a mistyped command name.

#include <algorithm>

#include "cli/internal.h"
#include "cli/quote.h"

namespace cresk::cli {
namespace {

// Columns that the names in "Available Commands:" are padded to at least.
constexpr size_t kMinNamePadding = 11;

// Only the ASCII letters A to Z change. Every other byte, those of multibyte UTF-8 characters
// included, passes through, so the result has the length of the input and no locale affects it.
std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A text of nothing but whitespace has no last character to keep, so `npos` is turned into an
// empty result.
std::string trimTrailingSpace(std::string_view s) {
  size_t end = s.find_last_not_of(" \t\n\r\v\f");
  return std::string(end == std::string_view::npos ? "" : s.substr(0, end + 1));
}

// The number of insertions, deletions and substitutions that turn `a` into
// `b`, computed one row at a time.
size_t editDistance(std::string_view a, std::string_view b) {
  // After round i, row[j] is the distance from the first i characters of `a` to the first j of
  // `b`. The starting row stands for an empty `a`, where j insertions are needed.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    // Holds the previous row's value one column to the left, which the single row has already
    // overwritten by the time column j needs it.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t above = row[j];
      size_t substitute = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      // For "ab" to "b", the first round gives min(2, 2, 1) = 1. In the second the letters match,
      // so `substitute` is 1 + 0 and the result is 1.
      row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string useLine(const Command& cmd) {
  std::string line = cmd.Parent != nullptr ? commandPath(*cmd.Parent) + " " + cmd.Use : cmd.Use;
  // The marker is added only when the line does not already hold it, so a `Use` that places
  // "[flags]" itself keeps its position.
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
  // Works in two passes, because no help text can be placed before the widest flag start is known.
  std::vector<const Flag*> flags = flagsByName(cmd.Flags);

  std::vector<std::string> starts;
  size_t widest = 0;
  for (const Flag* f : flags) {
    // Six spaces stand in for "  -x, ", so long names line up whether or not a flag has a
    // shorthand.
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
    // `widest` is at least each start's size, so the count cannot wrap and the longest start still
    // gets three spaces. With a widest start of 22, "  -k, --keep" (12) gets 13.
    out += starts[k] + std::string(widest + 3 - starts[k].size(), ' ') + f.Help;
    if (!f.Default.empty()) {
      out += " (default " + (f.Kind == FlagKind::String ? quoteUtf8(f.Default) : f.Default) + ")";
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

}  // namespace

// Matching ignores ASCII case, but the names are shown as spelled, in the order of `cmd.Commands`.
// "tset" finds "test" at distance 2, while "ver" is four edits from "version" and is found as a
// prefix. An empty `typed` is a prefix of every listed name.
std::string suggestionsFor(const Command& cmd, std::string_view typed) {
  std::string lowered = toLower(typed);
  std::string block;
  for (const auto& child : cmd.Commands) {
    if (!isListed(*child)) continue;
    std::string name = toLower(commandName(*child));
    if (editDistance(lowered, name) <= 2 || name.starts_with(lowered)) {
      // Appended, not "\t" + commandName(...): g++ 12 at -O2 takes the insert
      // that "x" + std::string makes for an overlapping copy (-Wrestrict).
      block.append("\t").append(commandName(*child)).append("\n");
    }
  }
  return block.empty() ? "" : "\n\nDid you mean this?\n" + block;
}

std::unique_ptr<Command> helpCommand(const Command& root) {
  auto help = std::make_unique<Command>();
  help->Use = "help [command]";
  help->Short = "Help about any command";
  help->Long = "Help provides help for any command in the application.\nSimply type " +
               commandName(root) + " help [path to command] for full details.";
  // The root is looked up from `self` when the command runs, so the closure keeps no reference to
  // the `root` parameter. An unknown topic goes to the error stream with the root's usage, and the
  // returned error text stays empty.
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
    // Words left over after the lookup mean that the path does not lead to a command, so there are
    // no subcommands to offer.
    if (!found.Error.empty() || !found.Args.empty()) {
      return Completion{{}, CompletionDirectiveNoFiles};
    }
    return offerSubcommands(*found.Cmd, toComplete);
  };
  return help;
}

void addHelpFlags(Command& cmd) {
  if (cmd.ParsesFlags && findFlag(cmd, "help") == nullptr) {
    // A command that already uses -h for something else keeps it, and its help flag has only the
    // long form.
    char shorthand = hasShorthand(cmd.Flags, 'h') ? '\0' : 'h';
    addBoolFlag(cmd, "help", shorthand, false, "help for " + commandName(cmd));
  }
  // The descent does not depend on the test above: children get their flag even below a command
  // that parses none itself.
  for (auto& child : cmd.Commands) addHelpFlags(*child);
}

std::string usageText(const Command& cmd) {
  std::vector<const Command*> subcommands = listedSubcommands(cmd);
  std::string out = "Usage:";
  if (cmd.Run) out += "\n  " + useLine(cmd);
  if (!subcommands.empty()) {
    out += "\n  " + commandPath(cmd) + " [command]";
    size_t width = kMinNamePadding;
    // The width is at least every name's size, so the padding below cannot wrap. With the minimum
    // of 11, "test" gets 7 spaces and then the separating one.
    for (const Command* sub : subcommands) width = std::max(width, commandName(*sub).size());
    out += "\n\nAvailable Commands:";
    for (const Command* sub : subcommands) {
      std::string name = commandName(*sub);
      out += "\n  " + name + std::string(width - name.size(), ' ') + " " + sub->Short;
    }
  }
  // The last flag line's newline is trimmed because the next section brings its own two, and the
  // text as a whole ends with exactly one.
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
  // A command that neither runs nor has subcommands shows its description alone. Hidden
  // subcommands count here, although the usage text does not list them.
  if (cmd.Run || !cmd.Commands.empty()) out += usageText(cmd);
  return out;
}

}  // namespace cresk::cli
