#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sentinel.h"
#include "test_support.h"

namespace cresk {
namespace {

using testing_support::commandsOf;

using Lines = std::vector<std::string>;

// Has the shape that newSentinelPrefix gives, and holds no capital "P", so expanding a "P" never
// produces another one to expand.
const std::string kP = "__CRESK_0123456789abcdef_";

// Replaces every "P" in `text` with the prefix kP.
// Each command's lines as strings of their own.
std::vector<Lines> outputsOf(const SentinelOutput& split) {
  // Commands stay in order and one without output keeps an empty entry, so a position here matches
  // the same position in ExitCodes.
  std::vector<Lines> out;
  for (const LineList& lines : split.Outputs) out.push_back(testing_support::textsOf(lines));
  return out;
}

// A capital "P" is expanded wherever it stands, so a case cannot use that letter as ordinary
// output. "P0_1__" becomes the sentinel of command 1 with exit code 0.
std::string withPrefix(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == 'P') {
      out += kP;
    } else {
      out += c;
    }
  }
  return out;
}

// How the runner splits `raw`, the commands' output, when it comes whole
// after the start marker; the lists share the text they index.
SentinelOutput parseSentinelOutput(std::string_view raw, int64_t count) {
  auto output = std::make_shared<const std::string>(kP + "start__\n" + std::string(raw));
  OutputSplitter splitter(kP, count);
  splitter.take(*output, [](int64_t) {});
  return splitter.finish(output, *output);
}

// Where the commands' output begins in the shell's whole output `raw`.
size_t commandsStartOf(const std::string& raw, int64_t count = 1) {
  OutputSplitter splitter(kP, count);
  splitter.take(raw, [](int64_t) {});
  return splitter.commandsStart();
}

TEST(SentinelPrefix, HasTheFixedShapeAndIsFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string p = newSentinelPrefix();
    // 25 is 8 bytes of "__CRESK_", 16 hex digits and the closing "_". A wrong length has to stop
    // the test here, because substr(8, 16) throws on a string shorter than 8 bytes.
    ASSERT_EQ(p.size(), 25u) << p;
    EXPECT_EQ(p.substr(0, 8), "__CRESK_");
    EXPECT_EQ(p.back(), '_');
    for (char c : p.substr(8, 16)) {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << p;
    }
    seen.insert(p);
  }
  // The set stores a repeated prefix once, so 200 entries mean that no two calls gave the same
  // one.
  EXPECT_EQ(seen.size(), 200u);
}

// The script's first line, which prints the start marker.
const std::string kStartLine = "{ printf '" + kP + "start__\\n'; } </dev/null\n";

TEST(BuildScript, NoCommandsIsJustTheStartLine) {
  EXPECT_EQ(buildScript({}, kP), kStartLine);
}

TEST(BuildScript, OneCommandIsExactlyTheStartLineCommandInItsGroupAndPrintfLine) {
  std::string script = buildScript(commandsOf({"echo hi"}), kP);
  // The printf prints a newline before the sentinel, so the sentinel starts a line even when the
  // command's output does not end one. It follows the group directly because "$?" must still be
  // the group's exit status.
  EXPECT_EQ(script,
            kStartLine + "{ echo hi\n} </dev/null; printf '\\n" + kP + "%s_0__\\n' \"$?\"\n");
  // Of the 74 bytes, 7 are "echo hi", 1 is the index and 66 are the same for every grouped
  // command: 2 for "{ ", 15 from the newline through "} </dev/null; ", and 49 for the printf
  // without its index.
  EXPECT_EQ(script.size(), kStartLine.size() + 74);
}

TEST(BuildScript, BlankCommandsGetNoGroup) {
  // "{ }" would be a syntax error; a blank command reads nothing anyway.
  for (std::string cmd : {"", " ", "\t \t"}) {
    // Even a blank command's text is kept, on a line of its own, and the printf moves to the next
    // line. The command still gets a sentinel, so the indices of later commands do not shift.
    EXPECT_EQ(buildScript(commandsOf({cmd}), kP),
              kStartLine + cmd + "\nprintf '\\n" + kP + "%s_0__\\n' \"$?\"\n")
        << testing::PrintToString(cmd);
  }
}

TEST(BuildScript, IndicesCountFromZeroWithoutLeadingZeros) {
  std::vector<std::string> cmds;
  // Eleven commands are the fewest that reach a two-digit index, 10.
  for (int i = 0; i < 11; ++i) cmds.push_back("c" + std::to_string(i));
  std::string script = buildScript(commandsOf(cmds), kP);
  std::string expected = kStartLine;
  size_t size = kStartLine.size();
  for (int i = 0; i < 11; ++i) {
    std::string idx = std::to_string(i);
    expected += "{ " + cmds[i] + "\n} </dev/null; printf '\\n" + kP + "%s_" + idx + "__\\n' \"$?\"\n";
    // 66 is the fixed part around command and index: "c0" takes 2 + 66 + 1 = 69 bytes, "c10" takes
    // 3 + 66 + 2 = 71.
    size += cmds[i].size() + 66 + idx.size();
  }
  EXPECT_EQ(script, expected);
  EXPECT_EQ(script.size(), size);
  EXPECT_NE(script.find("%s_10__"), std::string::npos);
}

TEST(BuildScript, CommandTextIsCopiedUnchangedAndRawAndExpectedStayOut) {
  const std::string cmd = "echo 'a b' \"$HOME\" \\ $x  ";
  std::vector<Command> cmds = commandsOf({cmd});
  // Both fields get texts that occur nowhere in Cmd, so finding either one in the script would
  // show that it was copied from here.
  cmds[0].Raw = "$ RAW-LINE # comment";
  cmds[0].Expected = {"EXPECTED-LINE"};
  std::string script = buildScript(cmds, kP);
  // The 3 extra bytes are "{ " before the command and the newline after it. The command's two
  // trailing spaces must come before that newline.
  EXPECT_EQ(script.substr(kStartLine.size(), cmd.size() + 3), "{ " + cmd + "\n");
  EXPECT_EQ(script.find("RAW-LINE"), std::string::npos);
  EXPECT_EQ(script.find("EXPECTED-LINE"), std::string::npos);
}

// A shell's own print word stands where printf does, in the start line and
// in each sentinel line, and nowhere else; the ends of the parts move with it.
TEST(BuildScript, PrintsWithTheShellsPrintWord) {
  const std::string print = "'/usr/bin/printf'";
  std::vector<size_t> ends;
  const std::string script = buildScript(commandsOf({"printf x", "  "}), kP, &ends, print);
  EXPECT_EQ(script, "{ " + print + " '" + kP + "start__\\n'; } </dev/null\n" +
                        "{ printf x\n} </dev/null; " + print + " '\\n" + kP + "%s_0__\\n' \"$?\"\n" +
                        "  \n" + print + " '\\n" + kP + "%s_1__\\n' \"$?\"\n");
  std::vector<size_t> plainEnds;
  const std::string plain = buildScript(commandsOf({"printf x", "  "}), kP, &plainEnds, "printf");
  const size_t longer = print.size() - std::string("printf").size();
  EXPECT_EQ(script.size(), plain.size() + 3 * longer);
  EXPECT_EQ(ends, (std::vector<size_t>{plainEnds[0] + 2 * longer, plainEnds[1] + 3 * longer}));
}

TEST(ParseSentinelOutput, WorkedExamples) {
  struct Case {
    const char* what;
    int64_t count;
    std::string raw;  // "P" stands for the prefix
    std::vector<Lines> outputs;
    std::vector<int64_t> exitCodes;
  };
  const Case cases[] = {
      {"echo hello, then false", 2, "hello\n\nP0_0__\n\nP1_1__\n", {{"hello"}, {}}, {0, 1}},
      {"abc without a newline", 1, "abc\nP0_0__\n", {{"abc"}}, {0}},
      {"true", 1, "\nP0_0__\n", {{}}, {0}},
      {"echo with no argument", 1, "\n\nP0_0__\n", {{}}, {0}},
      {"printing \\nx\\n", 1, "\nx\n\nP0_0__\n", {{"x"}}, {0}},
      {"true, then printing \\nx\\n", 2, "\nP0_0__\n\nx\n\nP0_1__\n", {{}, {"x"}}, {0, 0}},
      {"printing \\n\\nx\\n", 1, "\n\nx\n\nP0_0__\n", {{"", "x"}}, {0}},
      {"printing a\\n\\nb\\n\\n\\n", 1, "a\n\nb\n\n\n\nP0_0__\n", {{"a", "", "b"}}, {0}},
      {"printing a\\r\\n", 1, "a\r\n\nP0_0__\n", {{"a\r"}}, {0}},
      {"shell ends at the second of three", 3, "a\n\nP0_0__\n", {{"a"}, {}, {}}, {0, 1, 1}},
      {"first sentinel missing", 2, "x\n\nP0_1__\n", {{"x"}, {}}, {1, 0}},
      {"no sentinel at all", 2, "partial", {{"partial"}, {}}, {1, 1}},
      {"text after the last sentinel", 1, "a\n\nP0_0__\nlate\n", {{"a"}}, {0}},
      {"second sentinel carries index 0", 2, "a\n\nP0_0__\nb\n\nP5_0__\n", {{"a"}, {"b"}}, {0, 5}},
      {"sentinel in the middle of a line", 2, "abcP0_0__\nrest", {{"abc"}, {"rest"}}, {0, 1}},
  };
  for (const Case& c : cases) {
    const std::string raw = withPrefix(c.raw);
    SentinelOutput got = parseSentinelOutput(raw, c.count);
    EXPECT_EQ(outputsOf(got), c.outputs) << c.what;
    EXPECT_EQ(got.ExitCodes, c.exitCodes) << c.what;
  }
}

TEST(ParseSentinelOutput, CountOfZeroOrLessGivesNothingAndEmptyRawGivesMissingSentinels) {
  for (int64_t count : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    SentinelOutput got = parseSentinelOutput(withPrefix("a\n\nP0_0__\n"), count);
    EXPECT_TRUE(got.Outputs.empty()) << count;
    EXPECT_TRUE(got.ExitCodes.empty()) << count;
  }
  SentinelOutput got = parseSentinelOutput("", 3);
  EXPECT_EQ(outputsOf(got), (std::vector<Lines>{{}, {}, {}}));
  EXPECT_EQ(got.ExitCodes, (std::vector<int64_t>{1, 1, 1}));
}

TEST(ParseSentinelOutput, NumbersAboveInt64ReadAsInt64Max) {
  SentinelOutput got = parseSentinelOutput(
      withPrefix("P99999999999999999999999_0__\nP9223372036854775807_1__\n"
                 "P9223372036854775806_2__\nP9223372036854775808_3__\n"),
      4);
  EXPECT_EQ(got.ExitCodes,
            (std::vector<int64_t>{INT64_MAX, INT64_MAX, INT64_MAX - 1, INT64_MAX}));
  // A huge index belongs to a later command, for every command.
  const std::string hugeIndex = withPrefix("x\nP0_99999999999999999999__\n");
  got = parseSentinelOutput(hugeIndex, 2);
  EXPECT_EQ(outputsOf(got), (std::vector<Lines>{{"x"}, {}}));
  EXPECT_EQ(got.ExitCodes, (std::vector<int64_t>{1, 1}));
}

TEST(ParseSentinelOutput, ReadsTheLeftmostWellFormedSentinel) {
  struct Case {
    const char* what;
    std::string raw;
    Lines firstOutput;
    int64_t firstExit;
  };
  const std::string head = kP.substr(0, 24);  // the prefix less its final "_"
  const Case cases[] = {
      {"prefix without digits first", kP + "x\n" + kP + "0_0__\n", {kP + "x"}, 0},
      {"second number runs into one underscore", kP + "1_2_3__\n" + kP + "4_0__\n",
       {kP + "1_2_3__"}, 4},
      {"a sign is no digit", kP + "-1_0__\n" + kP + "2_0__\n", {kP + "-1_0__"}, 2},
      {"missing closing underscores", kP + "1_0_\n" + kP + "3_0__\n", {kP + "1_0_"}, 3},
      // The prefix's final "_" is the first byte of the real sentinel.
      {"sentinel overlapping a false prefix", head + kP + "6_0__\n", {head}, 6},
      {"truncated at the end", "a\n" + kP + "12", {"a", kP + "12"}, 1},
      {"another prefix is not ours", "__CRESK_ffffffffffffffff_0_0__\n", {"__CRESK_ffffffffffffffff_0_0__"}, 1},
  };
  for (const Case& c : cases) {
    SentinelOutput got = parseSentinelOutput(c.raw, 1);
    EXPECT_EQ(testing_support::textsOf(got.Outputs[0]), c.firstOutput) << c.what;
    EXPECT_EQ(got.ExitCodes[0], c.firstExit) << c.what;
  }
}

TEST(ParseSentinelOutput, TheScriptItselfHoldsNoSentinel) {
  // A command that copies the script to its output must not fake results.
  std::string script = buildScript(commandsOf({"cat", "echo x", "true"}), kP);
  SentinelOutput got = parseSentinelOutput(script, 3);
  EXPECT_EQ(got.ExitCodes, (std::vector<int64_t>{1, 1, 1}));
  EXPECT_EQ(got.Outputs[0].front(), kStartLine.substr(0, kStartLine.size() - 1));
  // Nor the start marker, which is a line of its own.
  EXPECT_EQ(commandsStartOf(script), std::string::npos);
}

TEST(OutputSplitter, CommandsStartJustPastAStartMarkerThatComesBeforeEverySentinel) {
  struct Case {
    std::string raw;  // "P" stands for the prefix
    size_t start;
  };
  const size_t npos = std::string::npos;
  // The marker needs its closing newline directly after "start__": cut off before it, or with an
  // "x" in between, it does not count. Nor does a marker that comes after a sentinel.
  const Case cases[] = {
      {"Pstart__\n", 9},
      {"Pstart__\nhi\nP0_0__\n", 9},
      // What the shell printed first (a start-up warning) belongs to no command.
      {"sh: warning\nPstart__\n\nP0_0__\n", 21},
      {"", npos},
      {"sh: 1: 0: Invalid argument\n", npos},
      {"sh: 1: 0: Invalid argument\n\nP2_0__\n", npos},
      {"P0_0__\nPstart__\n", npos},
      {"Pstart__", npos},
      {"Pstart__x\n", npos},
      {"Pstar\n", npos},
  };
  for (const Case& c : cases) {
    std::string raw = c.raw;
    for (size_t at; (at = raw.find('P')) != npos;) raw.replace(at, 1, kP);
    // The offsets in the table count "P" as one byte, and just one "P" comes before each of them,
    // so expansion adds kP.size() - 1. For the plain marker, 9 becomes 9 - 1 + 25 = 33. The value
    // npos has to stay out of this sum.
    const size_t want = c.start == npos ? npos : c.start - 1 + kP.size();
    EXPECT_EQ(commandsStartOf(raw), want) << c.raw;
  }
}

TEST(NotStartedError, SaysWhetherTheShellWentOnAndShowsWhatItPrintedOnOneLine) {
  struct Case {
    std::string raw;
    const char* ended;
    std::string error;
  };
  // A sentinel in the output shows that the shell went on, which selects the message about input;
  // the way the shell ended is then left out and only the text before the sentinel is quoted.
  // Without a sentinel the ending is given in brackets, unless it is empty. Lines are joined with
  // "; ", and 600 bytes are cut to 512 plus "...".
  const Case cases[] = {
      {"", "exit 2", "shell ended before the first command (exit 2)"},
      {"", "", "shell ended before the first command"},
      {"sh: oops\nsecond line\n", "signal 9",
       "shell ended before the first command (signal 9): sh: oops; second line"},
      {"sh: 1: 0: Invalid argument\n\n" + kP + "2_0__\nsh: 2: 0: Invalid argument\n", "exit 0",
       "shell could not give the commands their input: sh: 1: 0: Invalid argument"},
      {"\n" + kP + "2_0__\n", "exit 0", "shell could not give the commands their input"},
      {std::string(600, 'x'), "exit 1",
       "shell ended before the first command (exit 1): " + std::string(512, 'x') + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(notStartedError(c.raw, kP, c.ended), c.error) << c.raw;
}

// A command's block, up to its sentinel, is cut at its newlines without the
// one that comes first and without the empty lines at its end.
TEST(ParseSentinelOutput, ABlockDropsOneLeadingAndAllTrailingEmptyLines) {
  struct Case {
    std::string in;
    Lines out;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {}},
      {"\n\n\n", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\na", {"a"}},
      {"\n\na", {"", "a"}},
      {"a\n\n\nb", {"a", "", "", "b"}},
      {" a \t\r\n\n", {" a \t\r"}},
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing_support::textsOf(parseSentinelOutput(c.in + kP + "0_0__\n", 1).Outputs[0]), c.out)
        << testing::PrintToString(c.in);
  }
}

// Each command's part of the script ends at the offset given for it.
TEST(BuildScript, GivesWhereEachCommandsPartEnds) {
  std::vector<size_t> ends;
  const std::string script = buildScript(commandsOf({"echo a", "   ", "true"}), kP, &ends);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends.back(), script.size());
  // Offsets count from the start of the script, start line included, so each one cuts off a script
  // that ends with that command's printf. The blank second command has no group but ends the same
  // way.
  for (size_t i = 0; i < ends.size(); ++i) {
    const std::string part = script.substr(0, ends[i]);
    EXPECT_TRUE(part.ends_with(kP + "%s_" + std::to_string(i) + "__\\n' \"$?\"\n")) << part;
  }
}

// The shell's whole output fed to a splitter `step` bytes at a time, as
// reads give it; `ended` gets the index of each sentinel as it completes,
// `endedAt` how much output had come then.
SentinelOutput splitInSteps(const std::string& output, int64_t count, size_t step,
                            std::vector<int64_t>* ended, size_t* start,
                            uint64_t narrowLimit = LineList::kNarrowLimit,
                            std::vector<size_t>* endedAt = nullptr) {
  OutputSplitter splitter(kP, count, narrowLimit);
  for (size_t size = 0;; size = std::min(size + step, output.size())) {
    const std::string_view seen = std::string_view(output).substr(0, size);
    splitter.take(seen, [&](int64_t index) {
      ended->push_back(index);
      if (endedAt != nullptr) endedAt->push_back(seen.size());
    });
    if (size == output.size()) break;
  }
  *start = splitter.commandsStart();
  return splitter.finish(nullptr, output);
}

// However the output is cut into reads, each complete sentinel is given
// once, in order, as soon as its last byte has come, and never a sentinel
// whose index is still arriving.
TEST(OutputSplitter, GivesEachSentinelOnceAsItCompletes) {
  // Index 12 must not be reported as 1 when only "P2_1" has come; the closing "__" settles it. The
  // bare "P" and the final "P3" never complete, so three sentinels are left.
  const std::string output = withPrefix("Pstart__\nout\nP0_0__\nP\nP1_1__\n\nP2_12__\ntail P3");
  const std::vector<int64_t> want = {0, 1, 12};
  std::vector<size_t> closedAt;  // just past each closing "__"
  for (size_t at = 0; (at = output.find("__\n", at + 1)) != std::string::npos;) {
    // Leaves out the start marker, whose "__" is at 25 + 5 = 30, below the bound of 33. The first
    // sentinel's "__" is at 65, so it completes when 67 bytes have come.
    if (at > kP.size() + 8) closedAt.push_back(at + 2);
  }
  for (size_t step : {1u, 2u, 7u, 1000u}) {
    std::vector<int64_t> got;
    std::vector<size_t> at;
    size_t start = 0;
    splitInSteps(output, 20, step, &got, &start, LineList::kNarrowLimit, &at);
    EXPECT_EQ(got, want) << "reads of " << step;
    // Only single-byte reads stop exactly at a closing "__". With reads of 7 the sentinel that
    // ends at byte 67 is first seen whole at 70.
    if (step == 1) {
      EXPECT_EQ(at, closedAt);
    }
  }
}

// Split as it is read, the output gives what splitting it whole gives,
// wherever the reads cut it: inside the start marker, a sentinel, its
// numbers or the newlines around it, and with 64-bit offsets too.
TEST(OutputSplitter, SplitsAsItIsReadWhatTheWholeOutputSplitsInto) {
  struct Case {
    std::string raw;  // after what the shell printed first; "P" stands for the prefix
    int64_t count;
  };
  const Case cases[] = {
      {"Pstart__\nhello\n\nP0_0__\n\nP0_1__\na\nb\n\nP2_2__\n", 3},
      {"Pstart__\n\n\n\nx\n\n\nP0_0__\n\n\ny\nP0_1__\n", 2},
      {"Pstart__\nP0_0__P1_1__\n\nP\nP3_2__late\nmore", 3},
      {"Pstart__\nx\n\nP0_2__\nP0_1__\n", 4},
      {"Pstart__\npartial", 2},
      {"Pstart__\nabcP0_0__\nrest", 2},
      {"Pstart__\nP99999999999999999999999_0__\nP1_99999999999999999999__\n", 3},
      {"Pstart__\n__CRESK_0123456789abcdefP0_0__\n", 1},
      {"Pstart__\nP1_2_3__\nP-1_0__\nP1_0_\nP3_0__\n", 1},
      {"sh: warning\nPstart__\n\nP0_0__\n", 1},
      {"sh: no marker\n\nP0_0__\n", 1},
      {"Pstart__x\n\nP0_0__\n", 1},
      {"Pstart__\n" + std::string(70, '\n') + std::string(70000, 'w') + "\n\nP0_0__\n", 1},
  };
  for (const Case& c : cases) {
    const std::string raw = withPrefix(c.raw);
    const size_t wantStart = commandsStartOf(raw, c.count);
    SentinelOutput want;
    if (wantStart != std::string::npos) {
      want = parseSentinelOutput(std::string_view(raw).substr(wantStart), c.count);
    }
    for (size_t step : {1u, 2u, 3u, 7u, 64u, 100000u}) {
      for (uint64_t narrowLimit : {LineList::kNarrowLimit, uint64_t{0}}) {
        std::vector<int64_t> ended;
        size_t start = 0;
        SentinelOutput got = splitInSteps(raw, c.count, step, &ended, &start, narrowLimit);
        ASSERT_EQ(start, wantStart) << c.raw;
        if (start == std::string::npos) continue;
        EXPECT_EQ(outputsOf(got), outputsOf(want)) << c.raw << " in reads of " << step;
        EXPECT_EQ(got.ExitCodes, want.ExitCodes) << c.raw << " in reads of " << step;
      }
    }
  }
}

// A number that never ends is read once, not again with each read.
TEST(OutputSplitter, ReadsASentinelCutOffByEachReadOnWhereItStopped) {
  std::string output = withPrefix("Pstart__\nP");
  // At 4096 bytes a read, the digits take about 977 reads. Starting over at the first digit each
  // time would go through some two billion bytes in all, instead of four million.
  output += std::string(4'000'000, '7');
  output += "_0__\n";
  std::vector<int64_t> ended;
  size_t start = 0;
  SentinelOutput got = splitInSteps(output, 1, 4096, &ended, &start);
  EXPECT_EQ(ended, (std::vector<int64_t>{0}));
  // Four million sevens are far above the int64_t range, so the exit code is held at the maximum
  // even though its digits arrived in many pieces.
  EXPECT_EQ(got.ExitCodes, (std::vector<int64_t>{INT64_MAX}));
}

}  // namespace
}  // namespace cresk
