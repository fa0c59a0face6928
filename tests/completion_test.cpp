/*
 * Checks shell completion from the inside out. First it asks the command tree directly for
 * candidates and a directive, then it reads the text of the hidden request commands and of the
 * generated scripts, and last it loads those scripts into real shells and compares the words
 * offered for a typed line. The shell tests share a fixture that sets up a small directory and
 * puts the built cresk first in PATH; each is skipped where its shell is not installed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cmd.h"
#include "test_support.h"

namespace cresk {
namespace {

using Args = std::vector<std::string>;
using testing_support::readAll;
using testing_support::ScratchDir;
using cli::CompletionDirectiveDefault;
using cli::CompletionDirectiveDirs;
using cli::CompletionDirectiveNoFiles;

// Kept in alphabetical order, because most comparisons below are made without sorting first.
const Args kRootCommands = {"completion", "example", "help", "test", "version"};
// Long names only, which is what a typed -- can match; a single - brings in the short forms as
// well.
const Args kTestFlags = {"--clean-env", "--help",    "--keep",   "--parallel", "--path",
                         "--port-from", "--timeout", "--update", "--verbose"};

std::unique_ptr<cli::Command> cresk() {
  // Keeps only the root of the built tree. The test action is empty because no case here runs the
  // test command itself, only completion requests.
  std::unique_ptr<cli::Command> root =
      buildCommandTree([](const TestOptions&, const Args&) { return SuiteOutcome{}; }).Root;
  cli::addDefaultCommands(*root);
  return root;
}

TEST(Complete, OffersWhatMayComeNext) {
  struct Case {
    Args words;
    Args values;
    int directive;
  };
  // The last word is the one being typed, and an empty one means that a new word has just begun.
  // In the row with --timeout --path, the second word is taken as the timeout's value, so the
  // empty word after it is a positional argument and files are offered. In the row with -kv, both
  // letters count as given, so --keep, -k, --verbose and -v drop out, while --path is offered
  // again because it may repeat.
  const Case cases[] = {
      {{}, kRootCommands, CompletionDirectiveNoFiles},
      {{""}, kRootCommands, CompletionDirectiveNoFiles},
      {{"te"}, {"test"}, CompletionDirectiveNoFiles},
      {{"x"}, {}, CompletionDirectiveNoFiles},
      {{"-"}, {"--help", "-h"}, CompletionDirectiveNoFiles},
      // Positional arguments of test are files and directories.
      {{"test", ""}, {}, CompletionDirectiveDefault},
      {{"test", "a.cresk", "su"}, {}, CompletionDirectiveDefault},
      {{"test", "--", "-"}, {}, CompletionDirectiveDefault},
      {{"test", "--timeout", "--path", ""}, {}, CompletionDirectiveDefault},
      // Flag names, without those already given unless they repeat.
      {{"test", "--"}, kTestFlags, CompletionDirectiveNoFiles},
      {{"test", "--p"}, {"--parallel", "--path", "--port-from"}, CompletionDirectiveNoFiles},
      {{"test", "-"},
       {"--clean-env", "--help", "-h", "--keep", "-k", "--parallel", "--path", "--port-from",
        "--timeout", "--update", "-u", "--verbose", "-v"},
       CompletionDirectiveNoFiles},
      {{"test", "-u", "--u"}, {}, CompletionDirectiveNoFiles},
      {{"test", "-kv", "-"},
       {"--clean-env", "--help", "-h", "--parallel", "--path", "--port-from", "--timeout",
        "--update", "-u"},
       CompletionDirectiveNoFiles},
      {{"test", "--path", "x", "--pa"}, {"--parallel", "--path"}, CompletionDirectiveNoFiles},
      // Flag values.
      {{"test", "--path", ""}, {}, CompletionDirectiveDirs},
      {{"test", "--path=su"}, {}, CompletionDirectiveDirs},
      {{"test", "--timeout", ""}, {}, CompletionDirectiveNoFiles},
      {{"test", "--port-from="}, {}, CompletionDirectiveNoFiles},
      {{"test", "--update="}, {}, CompletionDirectiveNoFiles},
      // Commands whose arguments are command names, or nothing at all.
      {{"help", ""}, kRootCommands, CompletionDirectiveNoFiles},
      {{"help", "completion", "z"}, {"zsh"}, CompletionDirectiveNoFiles},
      {{"help", "test", ""}, {}, CompletionDirectiveNoFiles},
      {{"completion", ""}, {"bash", "fish", "powershell", "zsh"}, CompletionDirectiveNoFiles},
      {{"completion", "zsh", "--"}, {"--help", "--no-descriptions"}, CompletionDirectiveNoFiles},
      {{"completion", "bash", ""}, {}, CompletionDirectiveNoFiles},
      {{"version", ""}, {}, CompletionDirectiveNoFiles},
      {{"zzz", ""}, {}, CompletionDirectiveNoFiles},
  };
  for (const Case& c : cases) {
    auto root = cresk();
    cli::Completion got = cli::complete(*root, c.words);
    Args values;
    // Only the words are kept; the descriptions are checked through __complete in the next test.
    for (const cli::Candidate& candidate : got.Candidates) values.push_back(candidate.Value);
    std::string shown = ::testing::PrintToString(c.words);
    EXPECT_EQ(values, c.values) << shown;
    EXPECT_EQ(got.Directive, c.directive) << shown;
  }
}

TEST(Complete, RequestCommandsAnswerOneCandidatePerLineThenTheDirective) {
  struct Case {
    Args args;
    std::string out;
  };
  // The last line is the directive as a number: test --p yields CompletionDirectiveNoFiles above
  // and :1 here. Each description follows its word after a tab. In the third row --help counts as
  // an earlier word of the line, so it is completed past and shows no help screen.
  const Case cases[] = {
      {{"__complete", "test", "--p"},
       "--parallel\tRun files in parallel\n"
       "--path\tPrepend <path> to PATH (repeatable)\n"
       "--port-from\tAuto-assign $PORT starting from <n>\n"
       ":1\n"},
      {{"__completeNoDesc", "test", "--p"}, "--parallel\n--path\n--port-from\n:1\n"},
      {{"__complete", "test", "--help", ""}, ":0\n"},
      {{"__complete"},
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "example\tPrint an example .cresk file\n"
       "help\tHelp about any command\n"
       "test\tRun .cresk test files\n"
       "version\tPrint the version\n"
       ":1\n"},
  };
  for (const Case& c : cases) {
    auto root = cresk();
    std::string out, err;
    cli::Streams io{[&](std::string_view s) { out += s; }, [&](std::string_view s) { err += s; }};
    // An empty result means that no error was returned.
    EXPECT_EQ(cli::execute(*root, c.args, io), "");
    EXPECT_EQ(out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(err, "");
  }
}

TEST(Complete, EachShellGetsItsScriptAskingForDescriptionsWhereItShowsThem) {
  struct Case {
    Args args;
    std::string firstLine;
    std::string request;
  };
  // The space that ends each request matters: __complete is also the start of __completeNoDesc, so
  // without it a script asking for no descriptions would match both.
  const Case cases[] = {
      {{"completion", "bash"}, "# bash completion for cresk", "__completeNoDesc "},
      {{"completion", "zsh"}, "#compdef cresk", "__complete "},
      {{"completion", "zsh", "--no-descriptions"}, "#compdef cresk", "__completeNoDesc "},
      {{"completion", "fish"}, "# fish completion for cresk", "__complete "},
      {{"completion", "powershell"}, "# powershell completion for cresk", "__complete "},
  };
  for (const Case& c : cases) {
    auto root = cresk();
    std::string out;
    cli::Streams io{[&](std::string_view s) { out += s; }, [](std::string_view) {}};
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(cli::execute(*root, c.args, io), "") << shown;
    EXPECT_EQ(out.substr(0, out.find('\n')), c.firstLine) << shown;
    EXPECT_NE(out.find(" " + c.request), std::string::npos) << shown;
    // These marks must all have been replaced by the time a script is printed.
    for (const char* placeholder : {"@NAME@", "@ID@", "@REQUEST@"}) {
      EXPECT_EQ(out.find(placeholder), std::string::npos) << shown << " " << placeholder;
    }
  }
}

// The exit status of command -v tells whether the name can be found. The name is pasted in
// unquoted, so it must be a plain word.
bool haveShell(const std::string& shell) {
  return std::system(("command -v " + shell + " >/dev/null 2>&1").c_str()) == 0;
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and opens the string again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the cresk under test's completion for `line` in a real shell, in a
// directory holding a few files, and returns the offered words in order.
class ShellCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.made());
    // The directories come first because suite/b.cresk is written into one of them. These names
    // are the files and directories that the shell tests expect to be offered.
    for (const char* sub : {"suite", "more"}) ASSERT_EQ(mkdir(dir_.at(sub).c_str(), 0755), 0) << sub;
    for (const char* name : {"a.cresk", "notes.txt", "suite/b.cresk"}) dir_.write(name, "$ true\n");
  }

  Args offered(const std::string& command) {
    std::string bin = std::filesystem::path(CRESK_BINARY).parent_path();
    // The PATH assignment covers only the first simple command in `command`. In a list joined by
    // &&, later commands see the old PATH.
    std::string full =
        "cd " + shellQuote(dir_.path()) + " && PATH=" + shellQuote(bin) + ":\"$PATH\" " + command;
    Args words;
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) return words;
    // Reads to the end before pclose waits for the shell, so a long list cannot block the shell on
    // a full pipe.
    std::string text = readAll(fileno(pipe));
    pclose(pipe);
    // The body sets `end`. For "a\nb" it finds 1 and takes a, goes on from 2, finds no line break,
    // takes b up to 3, and stops at 4. Empty output gives no words.
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      words.push_back(line.substr(0, line.find('\t')));  // fish adds descriptions
    }
    return words;
  }

  // The result is already quoted for the shell, so callers paste it into a command as it is.
  std::string fixture(const char* name) {
    return shellQuote(std::string(CRESK_TEST_DIR) + "/completion/" + name);
  }

  // Each test gets a new fixture object and so its own directory; a file written by one test is
  // not there for another.
  ScratchDir dir_{"cresk-completion-test"};
};

// Used for bash and fish, so the lists expected there are written in byte order. Zsh results are
// compared in the order they arrive.
Args sorted(Args words) {
  std::sort(words.begin(), words.end());
  return words;
}

// A command line typed so far and the words the shell offers to follow it.
struct LineCase {
  // A space at the end means that the next word has begun; without it the last word is still being
  // completed.
  std::string line;
  Args words;
};

TEST_F(ShellCompletion, BashOffersCommandsFlagsAndFiles) {
  if (!haveShell("bash")) GTEST_SKIP() << "bash is not installed";
  // Bash splits words at = by default, so --path=s is answered with suite alone, whereas a path
  // after suite/ comes back whole.
  const LineCase cases[] = {
      {"cresk ", kRootCommands},
      {"cresk te", {"test"}},
      {"cresk test --", kTestFlags},
      {"cresk test --p", {"--parallel", "--path", "--port-from"}},
      {"cresk test ", {"a.cresk", "more", "notes.txt", "suite"}},
      {"cresk test a.cresk -u su", {"suite"}},
      {"cresk test suite/", {"suite/b.cresk"}},
      {"cresk test --path ", {"more", "suite"}},
      {"cresk test --path=", {"more", "suite"}},
      {"cresk test --path=s", {"suite"}},
      {"cresk test --timeout=", {}},
      {"cresk help comp", {"completion"}},
      {"cresk completion ", {"bash", "fish", "powershell", "zsh"}},
      {"cresk version ", {}},
  };
  for (const LineCase& c : cases) {
    // Start-up files are kept out, so completions or settings of the user cannot change the
    // result.
    Args got =
        offered("bash --norc --noprofile " + fixture("complete.bash") + " " + shellQuote(c.line));
    EXPECT_EQ(sorted(got), c.words) << c.line;
  }
}

TEST_F(ShellCompletion, ZshHandsCandidatesAndFileRequestsToTheCompletionSystem) {
  if (!haveShell("zsh")) GTEST_SKIP() << "zsh is not installed";
  // For files and directories the expected word is a marker, <files> or <dirs>, not the names in
  // the scratch directory.
  const LineCase cases[] = {
      {"cresk ", kRootCommands},
      {"cresk te", {"test"}},
      {"cresk test --", kTestFlags},
      {"cresk test ", {"<files>"}},
      {"cresk test --path ", {"<dirs>"}},
      {"cresk test --path=s", {"<dirs>"}},
      {"cresk test --timeout ", {}},
      {"cresk completion ", {"bash", "fish", "powershell", "zsh"}},
  };
  for (const LineCase& c : cases) {
    Args got = offered("zsh -f " + fixture("complete.zsh") + " " + shellQuote(c.line));
    EXPECT_EQ(got, c.words) << c.line;
  }
}

TEST_F(ShellCompletion, ZshFindsTheScriptInItsFunctionPath) {
  if (!haveShell("zsh")) GTEST_SKIP() << "zsh is not installed";
  // compinit searches fpath for files whose names begin with an underscore and reads their
  // #compdef line, so _cresk becomes the function for cresk. The single quotes leave $PWD to zsh,
  // which starts in the scratch directory. -u skips the question about directory ownership, and -D
  // keeps compinit from writing a dump file.
  Args got = offered(
      "cresk completion zsh > _cresk && zsh -f -c 'fpath=($PWD $fpath); autoload -U compinit; "
      "compinit -u -D; print -r -- ${_comps[cresk]}'");
  EXPECT_EQ(got, Args{"_cresk"});
}

TEST_F(ShellCompletion, FishOffersCommandsFlagsAndFiles) {
  if (!haveShell("fish")) GTEST_SKIP() << "fish is not installed";
  // Fish ends directories with a slash and returns the whole word, so --path=s becomes
  // --path=suite/.
  const LineCase cases[] = {
      {"cresk ", kRootCommands},
      {"cresk te", {"test"}},
      {"cresk test --", kTestFlags},
      {"cresk test ", {"a.cresk", "more/", "notes.txt", "suite/"}},
      {"cresk test su", {"suite/"}},
      {"cresk test --path ", {"more/", "suite/"}},
      {"cresk test --path=s", {"--path=suite/"}},
      {"cresk test --timeout ", {}},
      {"cresk help comp", {"completion"}},
  };
  for (const LineCase& c : cases) {
    // The typed line travels in an environment variable, which avoids quoting it a second time
    // inside the -c script. complete -C then prints what fish would offer for it.
    Args got = offered("CRESK_LINE=" + shellQuote(c.line) +
                       " fish --no-config -c 'cresk completion fish | source; "
                       "complete -C \"$CRESK_LINE\"'");
    EXPECT_EQ(sorted(got), c.words) << c.line;
  }
}

}  // namespace
}  // namespace cresk
