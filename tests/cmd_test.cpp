/*
 * Checks the command line of cresk at two levels. The Cresk tests run the real command tree in
 * this process, with a recording function in place of the test action and strings in place of the
 * output streams. The CreskBinary tests start the built program and check its exit status and
 * which descriptor each text went to. Both compare with the same usage constants. A failed command
 * prints its message twice, first after "Error: " with a usage text or a hint, then bare at the
 * end, and the expected texts are put together in that order.
 */
#include "cmd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cresk_version.h"
#include "test_support.h"

// POSIX leaves it to the program to declare this variable. It is passed to posix_spawn so that the
// child gets the environment of the test.
extern char** environ;

namespace cresk {
namespace {

using Args = std::vector<std::string>;
using testing_support::readText;
using testing_support::ScratchDir;

// Kept apart from the heading line because errors print the usage alone, while help prints the
// heading, an empty line and then the usage.
const char kRootUsage[] =
    "Usage:\n"
    "  cresk [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  example     Print an example .cresk file\n"
    "  help        Help about any command\n"
    "  test        Run .cresk test files\n"
    "  version     Print the version\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for cresk\n"
    "\n"
    "Use \"cresk [command] --help\" for more information about a command.\n";

const std::string kRootHelp = std::string("$ shell output tester\n\n") + kRootUsage;

// Only --timeout shows a default, as the others start out false, zero or empty. A new or reworded
// flag of the test command has to be changed here too, and that covers the help screen and the
// error texts at once.
const char kTestUsage[] =
    "Usage:\n"
    "  cresk test [files...] [flags]\n"
    "\n"
    "Flags:\n"
    "      --clean-env          Start with empty environment\n"
    "  -h, --help               help for test\n"
    "  -k, --keep               Keep temp directories after run\n"
    "      --parallel           Run files in parallel\n"
    "      --path stringArray   Prepend <path> to PATH (repeatable)\n"
    "      --port-from int      Auto-assign $PORT starting from <n>\n"
    "      --timeout string     Per-command timeout (default \"10s\")\n"
    "  -u, --update             Rewrite expected output in-place with actual output\n"
    "  -v, --verbose            Print each command after it runs\n";

const std::string kTestHelp = std::string("Run .cresk test files\n\n") + kTestUsage;

const char kVersionHelp[] =
    "Print the version\n"
    "\n"
    "Usage:\n"
    "  cresk version [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for version\n";

const char kExampleHelp[] =
    "Print an example .cresk file\n"
    "\n"
    "Usage:\n"
    "  cresk example [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for example\n";

// cresk's command tree with a test action that records what it was given.
struct Cresk {
  CommandTree Tree;
  // One entry for each call of the action, with Positional growing in step. An empty list
  // therefore proves that the action did not run.
  std::vector<TestOptions> Flags;
  std::vector<Args> Positional;
  // What the action returns, to be set before run is called. Left alone, it has no error and gives
  // exit status 0, which the flag tests depend on.
  SuiteOutcome ActionOutcome;
  std::string Out, Err;

  Cresk() {
    // The function keeps the address of this object, so a Cresk must not be copied or moved once
    // it is built.
    Tree = buildCommandTree([this](const TestOptions& flags, const Args& args) {
      Flags.push_back(flags);
      Positional.push_back(args);
      return ActionOutcome;
    });
  }

  // Returns the exit status the program would end with. Output is added to Out and Err and not
  // cleared between calls, so the tests use one Cresk per line.
  int run(const Args& args) {
    cli::Streams io{[this](std::string_view s) { Out += s; },
                    [this](std::string_view s) { Err += s; }};
    return runCommandLine(Tree, args, io);
  }
};

TEST(Cresk, PrintsEachHelpScreenOnStandardOutput) {
  struct Case {
    Args args;
    std::string screen;
  };
  const std::string helpHelp =
      "Help provides help for any command in the application.\n"
      "Simply type cresk help [path to command] for full details.\n"
      "\n"
      "Usage:\n"
      "  cresk help [command] [flags]\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for help\n";
  // Help comes out the same whether asked for by flag or by the help command, and also when other
  // valid arguments stand before the flag, as in "test a.cresk -u --help". The check that Flags is
  // empty then shows that no test run was started.
  const Case cases[] = {
      {{}, kRootHelp},
      {{"--help"}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"test", "--help"}, kTestHelp},
      {{"test", "-h"}, kTestHelp},
      {{"help", "test"}, kTestHelp},
      {{"test", "a.cresk", "-u", "--help"}, kTestHelp},
      {{"version", "--help"}, kVersionHelp},
      {{"help", "version"}, kVersionHelp},
      {{"example", "-h"}, kExampleHelp},
      {{"help", "help"}, helpHelp},
      {{"help", "-h"}, helpHelp},
  };
  for (const Case& c : cases) {
    Cresk cresk;
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(cresk.run(c.args), 0) << shown;
    EXPECT_EQ(cresk.Out, c.screen) << shown;
    EXPECT_EQ(cresk.Err, "") << shown;
    EXPECT_TRUE(cresk.Flags.empty()) << shown;
  }
}

// What `cresk example` prints, byte for byte.
constexpr char kExampleText[] =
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

TEST(Cresk, VersionAndExamplePrintTheirTextWhateverFollows) {
  struct Case {
    Args args;
    std::string out;
  };
  // Both commands ignore extra words instead of refusing them as unknown commands.
  const Case cases[] = {
      // "dev" unless the build was given a version (tests/version_test.sh).
      {{"version"}, CRESK_VERSION "\n"},
      {{"version", "extra", "words"}, CRESK_VERSION "\n"},
      {{"example"}, kExampleText},
      {{"example", "x"}, kExampleText},
  };
  for (const Case& c : cases) {
    Cresk cresk;
    EXPECT_EQ(cresk.run(c.args), 0);
    EXPECT_EQ(cresk.Out, c.out);
    EXPECT_EQ(cresk.Err, "");
  }
}

TEST(Cresk, UnknownCommandIsReportedThenRepeated) {
  struct Case {
    std::string word;
    std::string error;
  };
  // "tset" is two changed letters from "test". "ver" is four letters short of "version" and is
  // matched as its beginning.
  const Case cases[] = {
      {"tset", "unknown command \"tset\" for \"cresk\"\n\nDid you mean this?\n\ttest\n"},
      {"ver", "unknown command \"ver\" for \"cresk\"\n\nDid you mean this?\n\tversion\n"},
      {"zzz", "unknown command \"zzz\" for \"cresk\""},
  };
  for (const Case& c : cases) {
    Cresk cresk;
    EXPECT_EQ(cresk.run({c.word}), 1) << c.word;
    // An error with suggestions ends in a line break of its own, so an empty line follows it in
    // both places where it is printed. One without suggestions, like that for "zzz", has none.
    EXPECT_EQ(cresk.Err, "Error: " + c.error + "\nRun 'cresk --help' for usage.\n" + c.error + "\n")
        << c.word;
    EXPECT_EQ(cresk.Out, "") << c.word;
  }
}

TEST(Cresk, FlagErrorsCarryTheUsageOfTheCommandTheyWereGivenTo) {
  struct Case {
    Args args;
    std::string error;
    std::string usage;
  };
  const char versionUsage[] =
      "Usage:\n  cresk version [flags]\n\nFlags:\n  -h, --help   help for version\n";
  // The usage shown is that of the command that was reading flags at the time. In "--update test"
  // the flag stands before the command name, so the root refuses it although test has such a flag.
  // In "-uxv" the u is accepted, and the message starts at the first bad letter: "-xv".
  const Case cases[] = {
      {{"test", "--timeout"}, "flag needs an argument: --timeout", kTestUsage},
      {{"test", "--port-from=abc"},
       R"(invalid argument "abc" for "--port-from" flag: parsing "abc": invalid syntax)",
       kTestUsage},
      {{"test", "--port-from", "99999999999999999999"},
       R"(invalid argument "99999999999999999999" for "--port-from" flag: )"
       R"(parsing "99999999999999999999": value out of range)",
       kTestUsage},
      {{"test", "--update=maybe"},
       R"(invalid argument "maybe" for "-u, --update" flag: parsing "maybe": invalid syntax)",
       kTestUsage},
      {{"test", "-uxv"}, "unknown shorthand flag: 'x' in -xv", kTestUsage},
      {{"test", "-\xc3\xa9"}, "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9", kTestUsage},
      {{"test", "--nope"}, "unknown flag: --nope", kTestUsage},
      {{"--update", "test"}, "unknown flag: --update", kRootUsage},
      {{"-u", "test"}, "unknown shorthand flag: 'u' in -u", kRootUsage},
      {{"--timeout=5s"}, "unknown flag: --timeout", kRootUsage},
      {{"version", "--keep"}, "unknown flag: --keep", versionUsage},
      {{"example", "-v"},
       "unknown shorthand flag: 'v' in -v",
       "Usage:\n  cresk example [flags]\n\nFlags:\n  -h, --help   help for example\n"},
  };
  for (const Case& c : cases) {
    Cresk cresk;
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(cresk.run(c.args), 1) << shown;
    EXPECT_EQ(cresk.Err, "Error: " + c.error + "\n" + c.usage + "\n" + c.error + "\n") << shown;
    EXPECT_EQ(cresk.Out, "") << shown;
    EXPECT_TRUE(cresk.Flags.empty()) << shown;
  }
}

TEST(Cresk, TestActionErrorIsReportedWithTheUsageAndRepeated) {
  Cresk cresk;
  // The timeout is a text flag, so "soon" passes the parser and it is up to the action to refuse
  // it. Here the recording action just returns this prepared message, and the test checks how it
  // is printed.
  cresk.ActionOutcome.Error = "time: invalid duration \"soon\"";
  EXPECT_EQ(cresk.run({"test", "--timeout", "soon"}), 1);
  EXPECT_EQ(cresk.Err, "Error: time: invalid duration \"soon\"\n" + std::string(kTestUsage) +
                           "\ntime: invalid duration \"soon\"\n");
}

// The run's own verdict is the exit status, with nothing printed on the way.
TEST(Cresk, TestActionStatusIsTheExitStatus) {
  for (int status : {0, 1}) {
    Cresk cresk;
    cresk.ActionOutcome.ExitStatus = status;
    EXPECT_EQ(cresk.run({"test"}), status);
    EXPECT_EQ(cresk.Err, "");
  }
}

TEST(Cresk, HelpForAnUnknownTopicIsNoError) {
  Cresk cresk;
  EXPECT_EQ(cresk.run({"help", "tset"}), 0);
  EXPECT_EQ(cresk.Err, std::string("Unknown help topic [`tset`]\n") + kRootUsage);
  EXPECT_EQ(cresk.Out, "");
}

TEST(Cresk, TestFlagsReachTheActionWithThePositionalArguments) {
  struct Case {
    Args args;
    TestOptions want;
    Args positional;
  };
  // Starts from the default options and applies the change, so each row names only the fields it
  // expects to differ.
  auto with = [](auto change) {
    TestOptions flags;
    change(flags);
    return flags;
  };
  // The port rows go through the integer forms: 0x1F40 is 4096 + 3840 + 64 = 8000, and -0o17 is
  // -(8 + 7) = -15, which shows that a negative port is handed on at this level and not refused.
  // "--timeout=" hands on an empty text instead of the default. In the last row "version" is a
  // plain argument, because test has no subcommands.
  const Case cases[] = {
      {{"test"}, TestOptions{}, {}},
      {{"test", "-u", "-k", "-v"},
       with([](TestOptions& f) { f.Update = f.Keep = f.Verbose = true; }),
       {}},
      {{"test", "-ukv"}, with([](TestOptions& f) { f.Update = f.Keep = f.Verbose = true; }), {}},
      {{"test", "--update", "--keep", "--verbose"},
       with([](TestOptions& f) { f.Update = f.Keep = f.Verbose = true; }),
       {}},
      {{"test", "--update=false", "-k=0", "--verbose=True"},
       with([](TestOptions& f) { f.Verbose = true; }),
       {}},
      {{"test", "--clean-env", "--parallel"},
       with([](TestOptions& f) { f.CleanEnv = f.Parallel = true; }),
       {}},
      {{"test", "--path", "a,b", "--path=/c d"},
       with([](TestOptions& f) {
         // Two uses of the flag give two entries: the comma and the space stay inside their
         // values.
         f.Path = {"a,b", "/c d"};
       }),
       {}},
      {{"test", "--timeout", "1m30s"}, with([](TestOptions& f) { f.Timeout = "1m30s"; }), {}},
      {{"test", "--timeout="}, with([](TestOptions& f) { f.Timeout = ""; }), {}},
      {{"test", "--port-from", "8000"}, with([](TestOptions& f) { f.PortFrom = 8000; }), {}},
      {{"test", "--port-from=0x1F40"}, with([](TestOptions& f) { f.PortFrom = 8000; }), {}},
      {{"test", "--port-from=-0o17"}, with([](TestOptions& f) { f.PortFrom = -15; }), {}},
      {{"test", "--port-from", "8_000"}, with([](TestOptions& f) { f.PortFrom = 8000; }), {}},
      {{"test", "a.cresk", "-u", "dir", "--keep"},
       with([](TestOptions& f) { f.Update = f.Keep = true; }),
       {"a.cresk", "dir"}},
      {{"test", "--", "-u", "b.cresk"}, TestOptions{}, {"-u", "b.cresk"}},
      {{"test", "version"}, TestOptions{}, {"version"}},
  };
  for (const Case& c : cases) {
    Cresk cresk;
    std::string shown = ::testing::PrintToString(c.args);
    ASSERT_EQ(cresk.run(c.args), 0) << shown << cresk.Err;
    // Has to be an ASSERT, as the lines below index the first entry of Flags and Positional.
    ASSERT_EQ(cresk.Flags.size(), 1u) << shown;
    const TestOptions& got = cresk.Flags[0];
    // The options are compared field by field, so a field added to TestOptions goes unchecked
    // until it gets a line here.
    EXPECT_EQ(got.Update, c.want.Update) << shown;
    EXPECT_EQ(got.Keep, c.want.Keep) << shown;
    EXPECT_EQ(got.CleanEnv, c.want.CleanEnv) << shown;
    EXPECT_EQ(got.Path, c.want.Path) << shown;
    EXPECT_EQ(got.Timeout, c.want.Timeout) << shown;
    EXPECT_EQ(got.Verbose, c.want.Verbose) << shown;
    EXPECT_EQ(got.PortFrom, c.want.PortFrom) << shown;
    EXPECT_EQ(got.Parallel, c.want.Parallel) << shown;
    EXPECT_EQ(cresk.Positional[0], c.positional) << shown;
    EXPECT_EQ(cresk.Out + cresk.Err, "") << shown;
  }
}

struct Process {
  // Stays -1 unless the child exits by itself, so a failed start or a death by signal cannot be
  // taken for an exit status of 0 or 1.
  int Status = -1;
  std::string Out, Err;
};

// Runs the built cresk with `args`, its standard output and error caught
// apart in files, so that neither can fill up while the other is read.
Process runCresk(const Args& args) {
  ScratchDir dir("cresk-cmd-test");
  Process result;
  if (!dir.made()) return result;
  std::string out = dir.at("out"), err = dir.at("err");

  // posix_spawn wants an array of char pointers ending in a null pointer, with the program's name
  // first. The entries point into args, which outlives the call, so nothing is copied.
  std::vector<char*> argv{const_cast<char*>(CRESK_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is at its end from the start, so a child that reads it cannot wait on the
  // terminal of the test run.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // Returns 0 or an error number and does not report failure as -1. After a failure pid means
  // nothing, which is why the wait below is tried only when this is 0.
  int spawned = posix_spawn(&pid, CRESK_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The wait also has to come before the files are read, since their content is complete only once
  // the child has ended.
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.Status = WEXITSTATUS(status);
  }
  result.Out = readText(out);
  result.Err = readText(err);
  return result;
}

// Repeats one help screen and one plain command against the real program. The tests above replace
// the streams, so they cannot show that Out is connected to descriptor 1.
TEST(CreskBinary, HelpGoesToStandardOutputWithStatusZero) {
  Process p = runCresk({});
  EXPECT_EQ(p.Status, 0);
  EXPECT_EQ(p.Out, kRootHelp);
  EXPECT_EQ(p.Err, "");
  p = runCresk({"version"});
  EXPECT_EQ(p.Status, 0);
  EXPECT_EQ(p.Out, CRESK_VERSION "\n");
}

TEST(CreskBinary, ErrorsGoToStandardErrorWithStatusOne) {
  Process p = runCresk({"tset"});
  EXPECT_EQ(p.Status, 1);
  EXPECT_EQ(p.Out, "");
  // The error text ends in a line break because of its suggestion, hence the empty line before
  // "Run" and the one that closes the output.
  EXPECT_EQ(p.Err,
            "Error: unknown command \"tset\" for \"cresk\"\n\nDid you mean this?\n\ttest\n\n"
            "Run 'cresk --help' for usage.\n"
            "unknown command \"tset\" for \"cresk\"\n\nDid you mean this?\n\ttest\n\n");
  p = runCresk({"test", "--port-from", "x"});
  EXPECT_EQ(p.Status, 1);
  EXPECT_EQ(p.Out, "");
  const std::string error =
      R"(invalid argument "x" for "--port-from" flag: parsing "x": invalid syntax)";
  EXPECT_EQ(p.Err, "Error: " + error + "\n" + kTestUsage + "\n" + error + "\n");
}

}  // namespace
}  // namespace cresk
