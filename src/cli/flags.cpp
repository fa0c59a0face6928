// Declaring flags and reading them from a command line.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cli/internal.h"
#include "cli/quote.h"

namespace cresk::cli {
namespace {

// The reference points into `cmd.Flags`, so the next declaration may move the vector's storage and
// leave it dangling. The callers below set the value field through it at once.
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

// Binds `flag` to `*target` through the flag's value field `value`.
template <typename T>
Flag& bindTo(Flag& flag, T* target, T Flag::*value) {
  // The lambda keeps the field's address and a member pointer, but not the flag's own address:
  // flags move when the vector grows and are copied for trial parses, so the flag to read is
  // passed in at the call.
  flag.Store = [target, value](const Flag& f) { *target = f.*value; };
  return flag;
}

// The flag called `name` in `flags`, const or not, or nullptr.
template <typename Flags>
auto flagNamed(Flags& flags, std::string_view name) -> decltype(&flags[0]) {
  for (auto& f : flags) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

// The flag with the shorthand `c` in `flags`, const or not, or nullptr.
template <typename Flags>
auto flagWithShorthand(Flags& flags, char c) -> decltype(&flags[0]) {
  for (auto& f : flags) {
    // Flags without a shorthand all hold '\0', so without the first test a NUL byte in an argument
    // would match one of them.
    if (f.Shorthand != '\0' && f.Shorthand == c) return &f;
  }
  return nullptr;
}

std::string invalidArgument(const Flag& flag, std::string_view value, const std::string& reason) {
  // For a flag "count" with shorthand 'n' the report names "-n, --count"; without a shorthand,
  // "--count".
  std::string shown = "--" + flag.Name;
  if (flag.Shorthand != '\0') shown = std::string("-") + flag.Shorthand + ", " + shown;
  return "invalid argument " + quoteUtf8(value) + " for " + quoteUtf8(shown) + " flag: " + reason;
}

std::string setFlag(Flag& flag, std::string_view value) {
  std::string reason;
  switch (flag.Kind) {
    case FlagKind::Bool:
      if (!parseBool(value, &flag.BoolValue, &reason)) return invalidArgument(flag, value, reason);
      break;
    case FlagKind::Int64:
      if (!parseIntLiteral(value, &flag.IntValue, &reason)) {
        return invalidArgument(flag, value, reason);
      }
      break;
    case FlagKind::String:
      flag.StringValue = value;
      break;
    case FlagKind::StringArray:
      // The first occurrence replaces the default rather than adding to it.
      if (!flag.Changed) flag.ArrayValue.clear();
      // With the default [x], "--tag a --tag b" first clears x and gives [a], then [a, b]. The
      // value is kept whole: commas do not split it, and an empty value still adds an element.
      flag.ArrayValue.emplace_back(value);
      break;
  }
  // Set last, because the array case must still see false on the first occurrence, and because a
  // value that was refused returns above without marking the flag as changed.
  flag.Changed = true;
  return "";
}

// Reads `args` into `flags` and the positional arguments; stops at the first
// error unless `keepGoing`.
ParsedArgs readArgs(std::vector<Flag>& flags, const std::vector<std::string>& args,
                    bool keepGoing) {
  ParsedArgs result;
  for (size_t i = 0; i < args.size();) {
    // Once "--" was seen, every later word is positional, even "-x" or a second "--". A lone "-"
    // is positional anywhere.
    if (result.AfterDash || !isFlagToken(args[i])) {
      if (!result.AfterDash && args[i] == "--") {
        result.AfterDash = true;
      } else {
        result.Args.push_back(args[i]);
      }
      i++;
      continue;
    }
    result.Pending.clear();
    // This call moves `i` past the flag and past a value taken from the next word, on failure too,
    // so the loop ends even when errors are passed over.
    std::string err = readFlagToken(flags, args, i, &result.Pending);
    if (!err.empty() && !keepGoing) {
      result.Error = std::move(err);
      break;
    }
  }
  return result;
}

const char* kindName(FlagKind kind) {
  switch (kind) {
    case FlagKind::Bool:
      return "boolean";
    case FlagKind::Int64:
      return "integer";
    case FlagKind::String:
      return "text";
    case FlagKind::StringArray:
      return "repeatable text";
  }
  return "";
}

// The flag that the program reads as `name` of kind `kind`. Reading a flag
// that was never declared is a fault in the program, which must not ship as
// a flag that silently reads as its zero value.
const Flag& declaredFlag(const Command& cmd, std::string_view name, FlagKind kind) {
  const Flag* flag = findFlag(cmd, name);
  if (flag == nullptr || flag->Kind != kind) {
    // A string_view need not end in a NUL, hence the explicit length for the name.
    std::fprintf(stderr, "%s: reads %s flag --%.*s, which it never declared\n",
                 commandPath(cmd).c_str(), kindName(kind), static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  return *flag;
}

}  // namespace

// A lone "-" is an argument and "--" a separator, so neither counts. A negative number such as
// "-5" does count, and can be a flag's value only where a flag takes it as one. The length test
// also lets readFlagToken look at `word[1]`.
bool isFlagToken(std::string_view word) {
  return word.size() >= 2 && word[0] == '-' && word != "--";
}

// Needs `i` below `args.size()` and a word that isFlagToken accepts. `missing` may be null; it is
// set only when the arguments run out before a value.
std::string readFlagToken(std::vector<Flag>& flags, const std::vector<std::string>& args, size_t& i,
                          std::string* missing) {
  const std::string& word = args[i++];
  if (word[1] == '-') {
    std::string_view body = std::string_view(word).substr(2);
    if (body.empty() || body[0] == '-' || body[0] == '=') return "bad flag syntax: " + word;
    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    Flag* flag = flagNamed(flags, name);
    if (flag == nullptr) return "unknown flag: --" + std::string(name);
    // Only the first '=' separates: "--name=a=b" stores "a=b".
    if (eq != std::string_view::npos) return setFlag(*flag, body.substr(eq + 1));
    // A boolean never takes the next word: in "--flag false" the word "false" stays positional,
    // and switching the flag off takes "--flag=false".
    if (flag->Kind == FlagKind::Bool) return setFlag(*flag, "true");
    // The next word is taken whatever it looks like, so "--name --other" gives a text flag the
    // value "--other".
    if (i < args.size()) return setFlag(*flag, args[i++]);
    if (missing != nullptr) *missing = flag->Name;
    return "flag needs an argument: " + word;
  }

  // A group of shorthands such as "-uv"; a letter that takes a value ends
  // the group, its value being the rest of the group or the next word.
  std::string_view letters = std::string_view(word).substr(1);
  while (!letters.empty()) {
    // Shorthands are ASCII letters; a byte of a longer character is named
    // with the character it begins, as typed.
    const std::string letter = quoteFirstChar(letters);
    Flag* flag = flagWithShorthand(flags, letters[0]);
    if (flag == nullptr) {
      return "unknown shorthand flag: " + letter + " in -" + std::string(letters);
    }
    std::string_view value;
    std::string_view rest;
    // "-n=5" gives 5, and this is also how a boolean shorthand gets an explicit value, as in
    // "-v=false". With nothing after the '=' this branch is passed over, so "-n=" gives a text
    // flag the value "=".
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
      return "flag needs an argument: " + letter + " in -" + std::string(letters);
    }
    // With a boolean v and an integer n, "-vn5" sets v and leaves "n5", then n takes "5" and
    // `rest` stays empty, which ends the loop. If a later letter fails, the earlier ones keep the
    // values they were given.
    std::string err = setFlag(*flag, value);
    if (!err.empty()) return err;
    letters = rest;
  }
  return "";
}

bool hasShorthand(const std::vector<Flag>& flags, char c) {
  return flagWithShorthand(flags, c) != nullptr;
}

Flag& addBoolFlag(Command& cmd, std::string name, char shorthand, bool def, std::string help) {
  // `Default` is only the text for help, empty for false; the value that reads return is set
  // separately below.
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
  // `def` is copied here because the next statement still needs it.
  Flag& flag = addFlag(cmd, std::move(name), shorthand, FlagKind::String, def, std::move(help));
  flag.StringValue = std::move(def);
  return flag;
}

Flag& addStringArrayFlag(Command& cmd, std::string name, char shorthand,
                         std::vector<std::string> def, std::string help) {
  std::string shown;
  if (!def.empty()) {
    // An empty `shown` marks the first element: a and b become "[a", then "[a,b", and the bracket
    // closes it. An empty list leaves the text empty, without brackets.
    for (const std::string& v : def) shown += (shown.empty() ? "[" : ",") + v;
    shown += "]";
  }
  Flag& flag =
      addFlag(cmd, std::move(name), shorthand, FlagKind::StringArray, shown, std::move(help));
  flag.ArrayValue = std::move(def);
  return flag;
}

Flag& bindBoolFlag(Command& cmd, std::string name, char shorthand, bool* target, std::string help) {
  return bindTo(addBoolFlag(cmd, std::move(name), shorthand, *target, std::move(help)), target,
                &Flag::BoolValue);
}

Flag& bindIntFlag(Command& cmd, std::string name, char shorthand, int64_t* target,
                  std::string help) {
  return bindTo(addIntFlag(cmd, std::move(name), shorthand, *target, std::move(help)), target,
                &Flag::IntValue);
}

Flag& bindStringFlag(Command& cmd, std::string name, char shorthand, std::string* target,
                     std::string help) {
  return bindTo(addStringFlag(cmd, std::move(name), shorthand, *target, std::move(help)), target,
                &Flag::StringValue);
}

Flag& bindStringArrayFlag(Command& cmd, std::string name, char shorthand,
                          std::vector<std::string>* target, std::string help) {
  return bindTo(addStringArrayFlag(cmd, std::move(name), shorthand, *target, std::move(help)),
                target, &Flag::ArrayValue);
}

// The pointers lead into `flags`, so they last only while that vector is neither changed nor
// destroyed.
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
  return declaredFlag(cmd, name, FlagKind::Bool).BoolValue;
}

int64_t intFlag(const Command& cmd, std::string_view name) {
  return declaredFlag(cmd, name, FlagKind::Int64).IntValue;
}

std::string stringFlag(const Command& cmd, std::string_view name) {
  return declaredFlag(cmd, name, FlagKind::String).StringValue;
}

std::vector<std::string> stringArrayFlag(const Command& cmd, std::string_view name) {
  return declaredFlag(cmd, name, FlagKind::StringArray).ArrayValue;
}

ParsedArgs parseFlags(Command& cmd, const std::vector<std::string>& args) {
  ParsedArgs parsed = readArgs(cmd.Flags, args, false);
  // Bound fields are written only after the whole line was read, so an error leaves all of them as
  // they were, though flags before the error already hold their new values.
  if (parsed.Error.empty()) {
    for (const Flag& f : cmd.Flags) {
      // Flags not given are stored too, so a change made to a bound field between binding and
      // parsing is overwritten with the default. Flags read by name have an empty `Store`, and
      // calling that would throw.
      if (f.Store) f.Store(f);
    }
  }
  return parsed;
}

ParsedArgs parseFlagsLeniently(std::vector<Flag>& flags, const std::vector<std::string>& args) {
  // Copied flags still carry a `Store` aimed at the real fields, so it must not be called here.
  // `Error` stays empty in this mode; a missing last value shows in `Pending`.
  return readArgs(flags, args, true);
}

}  // namespace cresk::cli
