#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "posix/program.h"
#include "shell.h"
#include "test_support.h"

namespace cresk {
namespace {

using testing_support::ScopedEnv;
using Words = std::vector<std::string>;

TEST(PrintCandidates, BuiltInFormsThenThePathInSingleQuotes) {
  EXPECT_EQ(printCandidates(""), (Words{"\\command printf", "\\builtin printf"}));
  EXPECT_EQ(printCandidates("/opt/it's/printf"),
            (Words{"\\command printf", "\\builtin printf", "'/opt/it'\\''s/printf'"}));
}

TEST(PrintWordFrom, TheFirstCandidateThatPrintedItsLine) {
  const Words candidates = {"a", "b", "c"};
  struct Case {
    std::string output, want;
  };
  const Case cases[] = {
      {"\ncresk-print-1\n", "b"},
      {"sh: a: not found\n\ncresk-print-1\n\ncresk-print-2\n", "b"},
      {"\ncresk-print-0\n\ncresk-print-2\n", "a"},
      {"", "printf"},
      {"\ncresk-print-%s\n", "printf"},    // a printf that took no argument
      {"cresk-print-1\n", "printf"},       // no newline from its format
      {"\ncresk-print-12\n", "printf"},
      {"\ncresk-print-3\n", "printf"},     // not a candidate
  };
  for (const Case& c : cases) EXPECT_EQ(printWordFrom(candidates, c.output), c.want) << c.output;
}

// What each installed shell is found to print with when it runs with no
// PATH: a built-in form where it has printf built in, printf's path where
// it does not; plain printf for /bin/sh by default, and for a program
// that prints nothing.
TEST(ShellFromEnvironment, FindsHowTheShellPrintsWithNothingToLookUp) {
  struct Case {
    const char* shell;
    std::string want;  // "PATH": printf's absolute path in quotes
  };
  const Case cases[] = {
      {"dash", "\\command printf"}, {"bash", "\\command printf"}, {"zsh", "\\builtin printf"},
      {"mksh", "PATH"},             {"true", "printf"},
  };
  int tried = 0;
  for (const Case& c : cases) {
    if (!findProgram(c.shell, "/usr/bin:/bin").ok()) continue;
    ++tried;
    ScopedEnv shellVar("CRESK_SHELL", c.shell);
    ShellProgram shell;
    std::string err;
    ASSERT_TRUE(shellFromEnvironment(&shell, &err)) << c.shell << ": " << err;
    if (c.want == "PATH") {
      EXPECT_TRUE(shell.Print.starts_with("'/") && shell.Print.ends_with("/printf'")) << shell.Print;
    } else {
      EXPECT_EQ(shell.Print, c.want) << c.shell;
    }
  }
  EXPECT_GT(tried, 0);
  ScopedEnv unset("CRESK_SHELL", nullptr);
  ShellProgram shell;
  std::string err;
  ASSERT_TRUE(shellFromEnvironment(&shell, &err)) << err;
  EXPECT_EQ(shell.Path, "/bin/sh");
  EXPECT_EQ(shell.Print, "printf");
}

}  // namespace
}  // namespace cresk
