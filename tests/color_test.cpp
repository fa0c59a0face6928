#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "color.h"
#include "test_support.h"

namespace cresk {
namespace {

using testing_support::ColorSwitch;
using testing_support::ScopedEnv;

// Restores the colour switch and the two variables the detection reads.
class ColorTest : public ::testing::Test {
 protected:
  static void put(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  ColorSwitch color_{colorEnabled};  // left as it is, restored afterwards
  ScopedEnv noColor_{"NO_COLOR"};
  ScopedEnv term_{"TERM"};
};

// detectColor() with standard output on `fd`, or closed when fd is -1.
// Nothing may print while standard output is elsewhere, so the caller checks
// the result afterwards.
bool detectWithStdout(int fd) {
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
  } else {
    close(STDOUT_FILENO);
  }
  bool on = detectColor();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return on;
}

TEST_F(ColorTest, StylesWrapTextOnlyWhenOn) {
  colorEnabled = false;
  EXPECT_EQ(red("x"), "x");
  EXPECT_EQ(green("a\nb"), "a\nb");
  EXPECT_EQ(dim(""), "");

  colorEnabled = true;
  EXPECT_EQ(red("x"), "\x1b[31mx\x1b[0m");
  EXPECT_EQ(green("x"), "\x1b[32mx\x1b[0m");
  EXPECT_EQ(dim("x"), "\x1b[2mx\x1b[0m");
  EXPECT_EQ(red(""), "\x1b[31m\x1b[0m");
  EXPECT_EQ(green("a\nb"), "\x1b[32ma\nb\x1b[0m");
  // No merging: a styled text styled again carries both sequences.
  EXPECT_EQ(red(dim("x")), "\x1b[31m\x1b[2mx\x1b[0m\x1b[0m");
}

TEST_F(ColorTest, DetectsFromEnvironmentThenStdout) {
  int devNull = open("/dev/null", O_WRONLY);
  ASSERT_GE(devNull, 0);
  struct Case {
    std::optional<std::string> noColor;
    std::optional<std::string> term;
    bool on;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {"1", std::nullopt, false},
      {"anything", "xterm", false},
      {"", std::nullopt, true},  // set but empty does not decide
      {std::nullopt, "dumb", false},
      {"", "dumb", false},
      {std::nullopt, "DUMB", true},
      {std::nullopt, "dumb ", true},
      {std::nullopt, "xterm-256color", true},
      {std::nullopt, "", true},
  };
  for (const Case& c : cases) {
    put("NO_COLOR", c.noColor);
    put("TERM", c.term);
    EXPECT_EQ(detectWithStdout(devNull), c.on)
        << "NO_COLOR " << c.noColor.value_or("(unset)") << ", TERM " << c.term.value_or("(unset)");
  }
  close(devNull);
}

TEST_F(ColorTest, OnlyACharacterDeviceTurnsItOn) {
  unsetenv("NO_COLOR");
  unsetenv("TERM");

  int devNull = open("/dev/null", O_WRONLY);
  ASSERT_GE(devNull, 0);
  bool onNull = detectWithStdout(devNull);
  close(devNull);
  EXPECT_TRUE(onNull) << "the null device is a character device";

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  bool onPipe = detectWithStdout(fds[1]);
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(onPipe);

  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  bool onFile = detectWithStdout(fileno(file));
  std::fclose(file);
  EXPECT_FALSE(onFile);

  EXPECT_FALSE(detectWithStdout(-1)) << "standard output closed";
}

}  // namespace
}  // namespace cresk
