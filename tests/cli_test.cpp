/*
 * Builds small command trees in memory and checks how the command-line library parses flags, picks
 * a command, words its errors and lays out help. Many tests start from an App, whose actions
 * record their arguments; they send a whole line through exec, or look up one command and call
 * parseFlags on it directly. Tests of bound flags use boundTree instead, where the values land in
 * an Options record. Parsed values stay in the tree they were read into, so the table-driven tests
 * build a new tree for each row. Expected screens and messages are compared whole, so a changed
 * space or line break fails.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace cresk::cli {
namespace {

using Args = std::vector<std::string>;

// A small program shaped like a real one: a leaf with every kind of flag, a
// group of subcommands, a hidden command and one with a long description.
struct App {
  // Owns the whole tree. The actions and the streams capture this App's address, so an App has to
  // stay where it was built: a moved one would leave its actions recording into the old object.
  std::unique_ptr<Command> Root = std::make_unique<Command>();
  std::vector<Args> Calls;  // positional arguments of each action call
  std::string ActionError;  // what the actions return
  // Both grow across calls to exec and are not cleared, so a test that checks them exactly makes
  // one call per App.
  std::string Out, Err;

  // The flags cover each kind with both an empty and a non-empty default, with and without a
  // shorthand, where '\0' means none. They are declared out of alphabetical order, so kRunUsage
  // also shows that help sorts them. No help or completion command is declared here.
  App() {
    Root->Use = "app";
    Root->Short = "A demo program";

    auto run = leaf("run [things...]", "Run things");
    addBoolFlag(*run, "verbose", 'v', false, "Say more");
    addBoolFlag(*run, "quiet", 'q', false, "Say less");
    addBoolFlag(*run, "color", '\0', true, "Use colour");
    addIntFlag(*run, "count", 'c', 0, "How many times");
    addIntFlag(*run, "level", '\0', 3, "How deep");
    addStringFlag(*run, "name", 'n', "", "Who runs");
    addStringFlag(*run, "mode", '\0', "fast", "How to run");
    addStringArrayFlag(*run, "tag", 't', {}, "Tags to add");
    addStringArrayFlag(*run, "include", '\0', {"a", "b"}, "Directories to include");
    addCommand(*Root, std::move(run));

    auto group = std::make_unique<Command>();
    group->Use = "group";
    group->Short = "A group of commands";
    addCommand(*group, leaf("one", "The first"));
    addCommand(*group, leaf("twelve-chars", "A long name"));
    addCommand(*Root, std::move(group));

    auto secret = leaf("secret", "Not for everyone");
    secret->Hidden = true;
    addCommand(*Root, std::move(secret));

    auto quiet = leaf("leaf", "Takes nothing");
    quiet->Long = "A leaf takes no arguments.\nIt says so.\n";
    quiet->Args = noArgs;
    addCommand(*Root, std::move(quiet));
  }

  // Makes a command whose action notes its positional arguments and returns ActionError as it
  // stands at the time of the call. A test can therefore set ActionError after the tree is built;
  // while it is empty the action counts as a success.
  std::unique_ptr<Command> leaf(std::string use, std::string brief) {
    auto cmd = std::make_unique<Command>();
    cmd->Use = std::move(use);
    cmd->Short = std::move(brief);
    cmd->Run = [this](const Command&, const Args& args, const Streams&) {
      Calls.push_back(args);
      return ActionError;
    };
    return cmd;
  }

  // Executes the line and returns the error text.
  std::string exec(const Args& args) {
    // App does not call addDefaultCommands itself, yet tests run "help" and "-h" through here and
    // expect kRootUsage with its help and completion entries. They rely on execute adding those.
    Streams io{[this](std::string_view s) { Out += s; }, [this](std::string_view s) { Err += s; }};
    return execute(*Root, args, io);
  }

  // An empty path gives the root, which the tables use to name it. The reference points into the
  // tree and lasts as long as the App does.
  Command& cmd(const Args& path) { return *findCommand(*Root, path).Cmd; }
};

// A default is shown when it differs from the empty value of its kind: true, 3, "fast" and [a,b]
// appear, while false, 0, the empty text and the empty list do not. Flags without a shorthand are
// indented so that the long names line up, and the longest entry, "--include stringArray", sets
// the column of the descriptions.
const char kRunUsage[] =
    "Usage:\n"
    "  app run [things...] [flags]\n"
    "\n"
    "Flags:\n"
    "      --color                 Use colour (default true)\n"
    "  -c, --count int             How many times\n"
    "  -h, --help                  help for run\n"
    "      --include stringArray   Directories to include (default [a,b])\n"
    "      --level int             How deep (default 3)\n"
    "      --mode string           How to run (default \"fast\")\n"
    "  -n, --name string           Who runs\n"
    "  -q, --quiet                 Say less\n"
    "  -t, --tag stringArray       Tags to add\n"
    "  -v, --verbose               Say more\n";

// The root has no action, so its usage offers "app [command]" and no "[flags]" line. The "secret"
// command is missing because it is hidden, and the rest are sorted by name, not by the order in
// which App adds them.
const char kRootUsage[] =
    "Usage:\n"
    "  app [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  group       A group of commands\n"
    "  help        Help about any command\n"
    "  leaf        Takes nothing\n"
    "  run         Run things\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for app\n"
    "\n"
    "Use \"app [command] --help\" for more information about a command.\n";

TEST(Help, ScreensListCommandsAndFlagsInColumns) {
  App app;
  // The expected screens list the help and completion commands and a --help flag that App does not
  // declare, so these have to be added before the text is made.
  addDefaultCommands(*app.Root);
  EXPECT_EQ(helpText(app.cmd({"run"})), std::string("Run things\n\n") + kRunUsage);
  EXPECT_EQ(helpText(*app.Root), std::string("A demo program\n\n") + kRootUsage);
  // Names are padded to the longest one when it passes 11 columns; a command
  // without an action has no use line of its own.
  EXPECT_EQ(helpText(app.cmd({"group"})),
            "A group of commands\n"
            "\n"
            "Usage:\n"
            "  app group [command]\n"
            "\n"
            "Available Commands:\n"
            "  one          The first\n"
            "  twelve-chars A long name\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for group\n"
            "\n"
            "Use \"app group [command] --help\" for more information about a command.\n");
  // The long description replaces the short one, trailing blank lines dropped.
  EXPECT_EQ(helpText(app.cmd({"leaf"})),
            "A leaf takes no arguments.\n"
            "It says so.\n"
            "\n"
            "Usage:\n"
            "  app leaf [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for leaf\n");
}

// The command's own -h goes to --human, so the generated help flag must do without a shorthand. It
// is then printed as "      --help", indented like other flags that have a long name alone.
TEST(Help, HelpFlagLeavesATakenShorthandAlone) {
  Command root;
  root.Use = "tool";
  auto ls = std::make_unique<Command>();
  ls->Use = "ls";
  ls->Run = [](const Command&, const Args&, const Streams&) { return std::string(); };
  addBoolFlag(*ls, "human", 'h', false, "Readable sizes");
  // The reference is used after addDefaultCommands has added more commands to the same root, so it
  // must stay valid while the root's list grows.
  Command& added = addCommand(root, std::move(ls));
  addDefaultCommands(root);
  addDefaultCommands(root);  // a second call adds nothing
  EXPECT_EQ(usageText(added),
            "Usage:\n"
            "  tool ls [flags]\n"
            "\n"
            "Flags:\n"
            "      --help    help for ls\n"
            "  -h, --human   Readable sizes\n");
  EXPECT_EQ(root.Commands.size(), 5u);  // ls, help, completion and the two requests
}

TEST(ParseFlags, ReadsTheUsualConventions) {
  struct Case {
    Args args;
    Args positional;
    bool verbose, quiet;
    int64_t count;
    std::string name;
  };
  // Rows worth knowing: the first "--" ends the flags and is dropped, but a second is an ordinary
  // word. A text flag takes the next word even if it is "-v", while a boolean takes a value only
  // after "=", so "--verbose false" leaves "false" as an argument. In "-vnx" the v is a boolean
  // and n takes the rest, "x"; in "-n=x" the "=" is not part of the value. When a flag is repeated
  // the last value holds, so 7 then 8 gives 8. A lone "-" and an empty word are arguments.
  const Case cases[] = {
      {{"a", "-v", "b"}, {"a", "b"}, true, false, 0, ""},
      {{"-v", "a", "--quiet", "b"}, {"a", "b"}, true, true, 0, ""},
      {{"--", "-v", "b"}, {"-v", "b"}, false, false, 0, ""},
      {{"a", "--", "--", "-q"}, {"a", "--", "-q"}, false, false, 0, ""},
      {{"-vq"}, {}, true, true, 0, ""},
      {{"-qv", "x"}, {"x"}, true, true, 0, ""},
      {{"--name=x"}, {}, false, false, 0, "x"},
      {{"--name", "x"}, {}, false, false, 0, "x"},
      {{"--name", "-v"}, {}, false, false, 0, "-v"},
      {{"--name=a=b"}, {}, false, false, 0, "a=b"},
      {{"-nx"}, {}, false, false, 0, "x"},
      {{"-n", "x"}, {}, false, false, 0, "x"},
      {{"-n=x"}, {}, false, false, 0, "x"},
      {{"-vnx", "y"}, {"y"}, true, false, 0, "x"},
      {{"-vn", "x"}, {}, true, false, 0, "x"},
      {{"--count", "7", "--count=8"}, {}, false, false, 8, ""},
      {{"-c", "0x1F"}, {}, false, false, 31, ""},
      {{"-c-5"}, {}, false, false, -5, ""},
      {{"--verbose", "false"}, {"false"}, true, false, 0, ""},
      {{"--verbose=false", "-q=true"}, {}, false, true, 0, ""},
      {{"-", ""}, {"-", ""}, false, false, 0, ""},
  };
  for (const Case& c : cases) {
    // parseFlags stores values in the command's own flags, where boolFlag and the other readers
    // find them. A tree shared between rows would carry one row's values into the next.
    App app;
    Command& run = app.cmd({"run"});
    ParsedArgs parsed = parseFlags(run, c.args);
    std::string shown = ::testing::PrintToString(c.args);
    ASSERT_EQ(parsed.Error, "") << shown;
    EXPECT_EQ(parsed.Args, c.positional) << shown;
    EXPECT_EQ(boolFlag(run, "verbose"), c.verbose) << shown;
    EXPECT_EQ(boolFlag(run, "quiet"), c.quiet) << shown;
    EXPECT_EQ(intFlag(run, "count"), c.count) << shown;
    EXPECT_EQ(stringFlag(run, "name"), c.name) << shown;
  }
}

// Giving a flag its default value still counts as giving it: "--name=" leaves the text empty, as
// it was, but sets Changed. Flags left out keep their defaults and stay unchanged.
TEST(ParseFlags, KeepsDefaultsAndTracksWhatWasGiven) {
  App app;
  Command& run = app.cmd({"run"});
  ASSERT_EQ(parseFlags(run, {"--name="}).Error, "");
  EXPECT_TRUE(findFlag(run, "name")->Changed);
  EXPECT_EQ(stringFlag(run, "name"), "");
  EXPECT_FALSE(findFlag(run, "mode")->Changed);
  EXPECT_EQ(stringFlag(run, "mode"), "fast");
  EXPECT_EQ(intFlag(run, "level"), 3);
  EXPECT_TRUE(boolFlag(run, "color"));
  EXPECT_EQ(stringArrayFlag(run, "include"), (Args{"a", "b"}));
  EXPECT_EQ(stringArrayFlag(run, "tag"), Args{});
}

TEST(ParseFlags, RepeatedArrayFlagAppendsWholeValuesAfterReplacingTheDefault) {
  App app;
  Command& run = app.cmd({"run"});
  // The comma does not split "x,y", so tag ends with three values, one from each spelling of the
  // flag. For include, the first value given drops the default {"a", "b"}, leaving just "c".
  ASSERT_EQ(parseFlags(run, {"--tag", "x,y", "-t", "z", "--include=c", "-tw"}).Error, "");
  EXPECT_EQ(stringArrayFlag(run, "tag"), (Args{"x,y", "z", "w"}));
  EXPECT_EQ(stringArrayFlag(run, "include"), Args{"c"});
}

// A record whose fields a command's flags are bound to.
struct Options {
  bool Verbose = false;
  bool Color = true;
  int64_t Level = 3;
  std::string Mode = "fast";
  Args Include = {"a", "b"};
};

// A program whose "run" command binds its flags to `opts`.
std::unique_ptr<Command> boundTree(Options& opts, std::vector<Options>& seen) {
  auto root = std::make_unique<Command>();
  root->Use = "app";
  auto run = std::make_unique<Command>();
  run->Use = "run [things...]";
  run->Short = "Run things";
  run->Run = [&opts, &seen](const Command&, const Args&, const Streams&) {
    // Stores a copy, so the test sees the record as it was when the action ran and not as it may
    // be later.
    seen.push_back(opts);
    return std::string();
  };
  // The bind calls take no default of their own: whatever the record holds at this moment becomes
  // the default, so a test that wants another one must set it before calling boundTree.
  bindBoolFlag(*run, "verbose", 'v', &opts.Verbose, "Say more");
  bindBoolFlag(*run, "color", '\0', &opts.Color, "Use colour");
  bindIntFlag(*run, "level", 'l', &opts.Level, "How deep");
  bindStringFlag(*run, "mode", '\0', &opts.Mode, "How to run");
  bindStringArrayFlag(*run, "include", 'I', &opts.Include, "Directories to include");
  addCommand(*root, std::move(run));
  addDefaultCommands(*root);
  return root;
}

TEST(BoundFlags, TheActionSeesEveryValueInTheRecordWithItsDefaults) {
  struct Case {
    Args args;
    bool verbose, color;
    int64_t level;
    std::string mode;
    Args include;
  };
  // "--mode=" stores an empty text over "fast", and "-l 0x10" is read as hexadecimal, giving 16.
  // In the last row "-vIz" sets v and hands "z" to I, so the list becomes x, y, z without the
  // default a and b.
  const Case cases[] = {
      {{"run"}, false, true, 3, "fast", {"a", "b"}},
      {{"run", "-v", "--color=false", "-l", "0x10", "--mode="}, true, false, 16, "", {"a", "b"}},
      {{"run", "-I", "x", "--include=y", "-vIz"}, true, true, 3, "fast", {"x", "y", "z"}},
  };
  for (const Case& c : cases) {
    Options opts;
    std::vector<Options> seen;
    auto root = boundTree(opts, seen);
    Streams io{[](std::string_view) {}, [](std::string_view) {}};
    std::string shown = ::testing::PrintToString(c.args);
    ASSERT_EQ(execute(*root, c.args, io), "") << shown;
    ASSERT_EQ(seen.size(), 1u) << shown;
    EXPECT_EQ(seen[0].Verbose, c.verbose) << shown;
    EXPECT_EQ(seen[0].Color, c.color) << shown;
    EXPECT_EQ(seen[0].Level, c.level) << shown;
    EXPECT_EQ(seen[0].Mode, c.mode) << shown;
    EXPECT_EQ(seen[0].Include, c.include) << shown;
  }
}

TEST(BoundFlags, DefaultsComeFromTheRecordInHelp) {
  Options opts;
  // Set before the tree is built, since binding reads the default from the record. The help must
  // then show "slow", not the "fast" of the struct.
  opts.Mode = "slow";
  std::vector<Options> seen;
  auto root = boundTree(opts, seen);
  std::string usage = usageText(*findCommand(*root, {"run"}).Cmd);
  EXPECT_NE(usage.find("How to run (default \"slow\")"), std::string::npos) << usage;
  EXPECT_NE(usage.find("How deep (default 3)"), std::string::npos) << usage;
  EXPECT_NE(usage.find("Directories to include (default [a,b])"), std::string::npos) << usage;
}

TEST(BoundFlags, OnlyAWholeParseOfTheCommandWritesTheRecord) {
  Options opts;
  std::vector<Options> seen;
  auto root = boundTree(opts, seen);
  Command& run = *findCommand(*root, {"run", "-v", "--level=9"}).Cmd;
  // Finding the command reads its flags into a copy; completion reads a
  // line still being typed into another.
  EXPECT_FALSE(opts.Verbose);
  // The lenient parse gets a valid level, 7, and an undeclared flag. The record must still read 3
  // afterwards, so neither the good value nor the bad flag may reach it.
  std::vector<Flag> typed = run.Flags;
  parseFlagsLeniently(typed, {"-v", "--level", "7", "--nope"});
  complete(*root, {"run", "-v", "--mode=x", ""});
  EXPECT_FALSE(opts.Verbose);
  EXPECT_EQ(opts.Level, 3);
  EXPECT_EQ(opts.Mode, "fast");
  // A parse that fails stores nothing either.
  EXPECT_NE(parseFlags(run, {"-v", "--level=x"}).Error, "");
  // "-v" was valid and came before the bad level, so this fails if values are stored one by one as
  // they are read. They must be held back until the whole line has parsed.
  EXPECT_FALSE(opts.Verbose);
  EXPECT_EQ(parseFlags(run, {"--level=9"}).Error, "");
  EXPECT_EQ(opts.Level, 9);
}

// A wrong name or kind in a lookup is a mistake in the program, not in what the user typed, so it
// ends the process instead of returning a default. The message gives the command's path, the kind
// asked for and the flag. EXPECT_DEATH runs each call in a child process, which lets the test go
// on after an abort.
TEST(FlagByNameDeathTest, ANameNeverDeclaredOrOfAnotherKindAborts) {
  App app;
  Command& run = app.cmd({"run"});
  EXPECT_DEATH(boolFlag(run, "verbos"),
               "app run: reads boolean flag --verbos, which it never declared");
  EXPECT_DEATH(intFlag(run, "name"), "reads integer flag --name");
  EXPECT_DEATH(stringFlag(run, "count"), "reads text flag --count");
  EXPECT_DEATH(stringArrayFlag(run, "mode"), "reads repeatable text flag --mode");
}

TEST(ParseFlags, ErrorsNameTheFlagAsTyped) {
  struct Case {
    Args args;
    std::string error;
  };
  // In a cluster the error shows the rest from the bad letter on: "-vxq" accepts v and reports
  // "-xq". A two-byte UTF-8 character is reported as one letter. A byte that is not valid UTF-8 is
  // written as an escape between the quotes, which is why those rows use a raw string, but is
  // repeated unchanged after the dash. The last "=" of "-v=" has no value behind it and is read as
  // a letter, whereas "-q=no" is read as a value and refused.
  const Case cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"a", "--nope=1"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vxq"}, "unknown shorthand flag: 'x' in -xq"},
      {{"-v="}, "unknown shorthand flag: '=' in -="},
      {{"-\xc3\xa9"}, "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9"},
      {{"-v\xc3\xa9q"}, "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9q"},
      {{"-\xc3"}, R"(unknown shorthand flag: '\xc3' in -)" "\xc3"},
      {{"-\xffv"}, R"(unknown shorthand flag: '\xff' in -)" "\xffv"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--name"}, "flag needs an argument: --name"},
      {{"-n"}, "flag needs an argument: 'n' in -n"},
      {{"-vn"}, "flag needs an argument: 'n' in -n"},
      {{"--count=abc"},
       R"(invalid argument "abc" for "-c, --count" flag: parsing "abc": invalid syntax)"},
      {{"--level", "1x"},
       R"(invalid argument "1x" for "--level" flag: parsing "1x": invalid syntax)"},
      {{"-c", "99999999999999999999"},
       R"(invalid argument "99999999999999999999" for "-c, --count" flag: )"
       R"(parsing "99999999999999999999": value out of range)"},
      {{"--level=1\n"},
       R"(invalid argument "1\n" for "--level" flag: parsing "1\n": invalid syntax)"},
      {{"--verbose=maybe"},
       R"(invalid argument "maybe" for "-v, --verbose" flag: parsing "maybe": invalid syntax)"},
      {{"-q=no"}, R"(invalid argument "no" for "-q, --quiet" flag: parsing "no": invalid syntax)"},
      {{"--color="}, R"(invalid argument "" for "--color" flag: parsing "": invalid syntax)"},
  };
  for (const Case& c : cases) {
    App app;
    EXPECT_EQ(parseFlags(app.cmd({"run"}), c.args).Error, c.error)
        << ::testing::PrintToString(c.args);
  }
}

TEST(ParseBool, AcceptsTheUsualSpellingsOnly) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
    // Starts as the opposite of the expected value, so a call that returned true without storing a
    // result would fail.
    bool value = false;
    std::string err;
    EXPECT_TRUE(parseBool(text, &value, &err) && value) << text;
  }
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool value = true;
    std::string err;
    EXPECT_TRUE(parseBool(text, &value, &err) && !value) << text;
  }
  // Mixed case such as "tRUE" is refused although "TRUE", "true" and "True" pass, and spaces are
  // not trimmed.
  for (const char* text : {"", "yes", "tRUE", "2", " true"}) {
    bool value = false;
    std::string err;
    EXPECT_FALSE(parseBool(text, &value, &err)) << text;
    EXPECT_EQ(err, "parsing \"" + std::string(text) + "\": invalid syntax");
  }
}

TEST(ParseIntLiteral, ReadsEveryLiteralForm) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // A prefix sets the base, and a bare leading zero means octal, so "017" is 1*8 + 7 = 15. An
  // underscore may stand between digits or right after the prefix, as in "0x_1F". The last rows
  // are the limits of int64_t: the magnitude 0x8000000000000000 fits only with a minus sign.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"-0", 0},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"00", 0},
      {"0b101", 5},
      {"0B101", 5},
      {"1_000_000", 1000000},
      {"0x_1F", 31},
      {"0_17", 15},
      {"0b_1_0", 2},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7FFFFFFFFFFFFFFF", INT64_MAX},
      {"-0x8000000000000000", INT64_MIN},
  };
  for (const Case& c : cases) {
    // A start value that no row expects, so the rows for 0 fail too if nothing is stored.
    int64_t value = 12345;
    std::string err;
    EXPECT_TRUE(parseIntLiteral(c.text, &value, &err)) << c.text << ": " << err;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(ParseIntLiteral, RefusesWithTheReason) {
  // "08" fails because the leading zero makes it octal, where 8 is no digit. Underscores may not
  // be doubled, come first or come last, and one after a prefix still needs a digit. The last
  // entry is a decimal digit outside ASCII, which does not count as one here.
  const char* syntax[] = {"",   "+",  "-",   "abc",  "1.5",  "0x",  "0b",
                          "0o", "08", "0b2", "1__0", "_1",   "1_",  "0x_",
                          " 1", "1 ", "--1", "+-1",  "0x1g", "1e3", "٣"};
  for (const char* text : syntax) {
    int64_t value = 0;
    std::string err;
    EXPECT_FALSE(parseIntLiteral(text, &value, &err)) << text;
    EXPECT_EQ(err, "parsing \"" + std::string(text) + "\": invalid syntax");
  }
  // The first two are one step past each end of int64_t. The last is 2^64, which wraps to 0 in
  // unsigned 64-bit arithmetic, so a parser that checked the range only after adding up the digits
  // would accept it.
  const char* range[] = {"9223372036854775808", "-9223372036854775809", "99999999999999999999",
                         "0x10000000000000000", "18446744073709551616"};
  for (const char* text : range) {
    int64_t value = 0;
    std::string err;
    EXPECT_FALSE(parseIntLiteral(text, &value, &err)) << text;
    EXPECT_EQ(err, "parsing \"" + std::string(text) + "\": value out of range");
  }
}

TEST(Execute, RunsTheChosenCommandWithItsPositionalArguments) {
  App app;
  EXPECT_EQ(app.exec({"group", "one", "x", "--", "-y"}), "");
  EXPECT_EQ(app.Calls, (std::vector<Args>{{"x", "-y"}}));
  EXPECT_EQ(app.Out + app.Err, "");
}

TEST(Execute, ReportsAFlagErrorWithTheUsageAndAnEmptyLine) {
  App app;
  EXPECT_EQ(app.exec({"run", "a", "--nope"}), "unknown flag: --nope");
  EXPECT_EQ(app.Err, std::string("Error: unknown flag: --nope\n") + kRunUsage + "\n");
  EXPECT_EQ(app.Out, "");
  EXPECT_TRUE(app.Calls.empty());
}

TEST(Execute, ReportsAnActionErrorTheSameWay) {
  App app;
  app.ActionError = "it broke";
  EXPECT_EQ(app.exec({"run"}), "it broke");
  EXPECT_EQ(app.Err, std::string("Error: it broke\n") + kRunUsage + "\n");
}

TEST(Execute, RefusesWordsThatTheArgumentRuleForbids) {
  App app;
  EXPECT_EQ(app.exec({"leaf", "x"}), "unknown command \"x\" for \"app leaf\"");
  // Only the first line is compared, as the usage after it is covered elsewhere. Without a line
  // break find gives npos, npos + 1 is 0, and the empty text fails the comparison.
  EXPECT_EQ(app.Err.substr(0, app.Err.find('\n') + 1),
            "Error: unknown command \"x\" for \"app leaf\"\n");
  EXPECT_TRUE(app.Calls.empty());
}

TEST(Execute, ShowsHelpOnRequestOrWhenThereIsNothingToRun) {
  struct Case {
    Args args;
    Args command;
  };
  // A command without an action shows its help: the root for an empty line, and for "-- x" too,
  // since a word after "--" is not looked up as a command. "-h run" shows the help of run, not of
  // the root, and "help run extra" stops at the last word that names a command.
  const Case cases[] = {
      {{}, {}},
      {{"-h"}, {}},
      {{"--help"}, {}},
      {{"--", "x"}, {}},
      {{"run", "-h"}, {"run"}},
      {{"run", "a", "--help", "b"}, {"run"}},
      {{"-h", "run"}, {"run"}},
      {{"run", "--help=true"}, {"run"}},
      {{"group"}, {"group"}},
      {{"group", "one", "-h"}, {"group", "one"}},
      {{"help", "group", "one"}, {"group", "one"}},
      {{"help"}, {}},
      {{"help", "run", "extra"}, {"run"}},
  };
  for (const Case& c : cases) {
    App app;
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(app.exec(c.args), "") << shown;
    EXPECT_EQ(app.Out, helpText(app.cmd(c.command))) << shown;
    EXPECT_EQ(app.Err, "") << shown;
    EXPECT_TRUE(app.Calls.empty()) << shown;
  }
}

// The whole line is parsed before help is considered, so the bad flag wins although "-h" comes
// first and is valid.
TEST(Execute, AFlagErrorComesBeforeHelp) {
  App app;
  EXPECT_EQ(app.exec({"run", "-h", "--nope"}), "unknown flag: --nope");
  EXPECT_EQ(app.Out, "");
}

TEST(Execute, FlagsBeforeTheCommandNameBelongToTheParent) {
  struct Case {
    Args args;
    std::string error;
    Args reporter;  // the command whose usage follows the error
  };
  // The run command does have -v and --verbose, but they stand before its name, so the root, which
  // lacks them, reports the error with its own usage. In the last row group is the parent and
  // reports it.
  const Case cases[] = {
      {{"-v", "run"}, "unknown shorthand flag: 'v' in -v", {}},
      {{"--verbose", "run"}, "unknown flag: --verbose", {}},
      {{"--verbose=true", "run"}, "unknown flag: --verbose", {}},
      {{"group", "--nope", "one"}, "unknown flag: --nope", {"group"}},
  };
  for (const Case& c : cases) {
    App app;
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(app.exec(c.args), c.error) << shown;
    EXPECT_EQ(app.Err, "Error: " + c.error + "\n" + usageText(app.cmd(c.reporter)) + "\n") << shown;
    EXPECT_TRUE(app.Calls.empty()) << shown;
  }
}

TEST(Execute, UnknownCommandSuggestsCloseNames) {
  struct Case {
    Args args;
    std::string error;
    std::string path;
  };
  // "rnu" is two edits from "run". "RUN" would be three if case counted, so case is ignored, and
  // "gr" is three letters short of "group" but matches as its beginning. "secrt" is one letter
  // from "secret", yet gets no suggestion because that command is hidden. The tab in the last row
  // is shown escaped.
  const Case cases[] = {
      {{"rnu"}, "unknown command \"rnu\" for \"app\"\n\nDid you mean this?\n\trun\n", "app"},
      {{"RUN"}, "unknown command \"RUN\" for \"app\"\n\nDid you mean this?\n\trun\n", "app"},
      {{"gr"}, "unknown command \"gr\" for \"app\"\n\nDid you mean this?\n\tgroup\n", "app"},
      {{"le"}, "unknown command \"le\" for \"app\"\n\nDid you mean this?\n\tleaf\n", "app"},
      // Both are within two edits; the order is that of adding.
      {{"rup"},
       "unknown command \"rup\" for \"app\"\n\nDid you mean this?\n\trun\n\tgroup\n",
       "app"},
      {{"zzzz"}, "unknown command \"zzzz\" for \"app\"", "app"},
      {{"secrt"}, "unknown command \"secrt\" for \"app\"", "app"},
      {{"-h", "rnu", "x"},
       "unknown command \"rnu\" for \"app\"\n\nDid you mean this?\n\trun\n",
       "app"},
      {{"group", "on"},
       "unknown command \"on\" for \"app group\"\n\nDid you mean this?\n\tone\n",
       "app group"},
      {{"a\tb"}, "unknown command \"a\\tb\" for \"app\"", "app"},
  };
  for (const Case& c : cases) {
    App app;
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(app.exec(c.args), c.error) << shown;
    // Unlike a flag error, an unknown command is followed by a one-line hint and not the full
    // usage. The path in the hint is that of the command whose subcommand was sought, such as "app
    // group".
    EXPECT_EQ(app.Err, "Error: " + c.error + "\nRun '" + c.path + " --help' for usage.\n") << shown;
    EXPECT_EQ(app.Out, "") << shown;
  }
}

TEST(Execute, HiddenCommandRunsButStaysOutOfSight) {
  App app;
  EXPECT_EQ(app.exec({"secret", "x"}), "");
  EXPECT_EQ(app.Calls, (std::vector<Args>{{"x"}}));
  EXPECT_EQ(helpText(*app.Root).find("secret"), std::string::npos);
}

TEST(Execute, HelpForAnUnknownTopicShowsTheRootUsage) {
  App app;
  EXPECT_EQ(app.exec({"help", "nope", "a`b"}), "");
  // An unknown topic is reported on the error stream, but execute still returns no error. Each
  // word is set in backquotes unless it contains one itself, in which case it gets double quotes.
  EXPECT_EQ(app.Err, std::string("Unknown help topic [`nope` \"a`b\"]\n") + kRootUsage);
  EXPECT_EQ(app.Out, "");
}

TEST(FindCommand, StopsAtTheFirstWordThatNamesNoSubcommand) {
  App app;
  // "group" and "one" name commands elsewhere in the tree, but run has no subcommands, so the
  // search ends there and both words remain as arguments.
  FindResult found = findCommand(*app.Root, {"run", "group", "one"});
  EXPECT_EQ(commandPath(*found.Cmd), "app run");
  EXPECT_EQ(found.Args, (Args{"group", "one"}));
  // A flag's value is not taken for a command name.
  found = findCommand(*app.Root, {"run", "--name", "group"});
  EXPECT_EQ(found.Args, (Args{"--name", "group"}));
  EXPECT_EQ(found.Error, "");
}

}  // namespace
}  // namespace cresk::cli
