#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "format.h"
#include "junit.h"
#include "posix/clock.h"
#include "test_support.h"

namespace cresk {
namespace {

using testing_support::Capture;
using testing_support::ColorSwitch;
using testing_support::readText;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::sortedEntries;

// How the report writes `bytes`: as the message attribute and the content
// of the error of a file that errored with them.
struct Reported {
  std::string Attribute;
  std::string Content;
};
Reported asReported(std::string_view bytes) {
  TestResult r;
  r.Path = "t.cresk";
  // A letter first: an empty error would be none.
  r.Error = "E" + std::string(bytes);
  std::string xml;
  EXPECT_TRUE(writeJUnit({r}, 0, [&xml](std::string_view piece) {
    xml += piece;
    return true;
  }));
  const std::string open = "<error message=\"";
  const size_t attribute = xml.find(open) + open.size();
  const size_t attributeEnd = xml.find('"', attribute);
  const size_t content = xml.find('>', attributeEnd) + 1;
  const size_t contentEnd = xml.find("</error>", content);
  return {xml.substr(attribute + 1, attributeEnd - attribute - 1),
          xml.substr(content + 1, contentEnd - content - 1)};
}

// The references the report writes, read back.
std::string unescapeXml(std::string_view s) {
  static const std::pair<std::string_view, char> kRefs[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'},
      {"&#13;", '\r'}, {"&#10;", '\n'}, {"&#9;", '\t'}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool matched = false;
    for (const auto& [ref, c] : kRefs) {
      if (s.substr(i, ref.size()) == ref) {
        out += c;
        i += ref.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

// The bytes as the report's text shows them, markup aside: every byte that
// XML cannot carry as "\xHH", backslashes doubled where they could be read
// as the start of such an escape.
std::string visibleText(std::string_view bytes) { return unescapeXml(asReported(bytes).Content); }

// Reads visibleText's output back into bytes: "\\" before "\", "x" or an
// escape is one backslash, "\xHH" one byte, any other character itself.
std::string decodeVisible(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

TEST(VisibleText, EscapesWhatXmlCannotCarryAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain text, tab\tnewline\nreturn\r", "plain text, tab\tnewline\nreturn\r"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"\x01\x1f\x7f", "\\x01\\x1f\x7f"},                   // DEL is a valid XML character
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xff", "\\xff"},
      {"\xc3", "\\xc3"},                                 // cut short at the end
      {"\xe2\x82x", "\\xe2\\x82x"},                      // cut short by an ASCII byte
      {"\xc0\xaf", "\\xc0\\xaf"},                        // overlong "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},               // a surrogate
      {"\xef\xbf\xbe\xef\xbf\xbf", "\\xef\\xbf\\xbe\\xef\\xbf\\xbf"},  // U+FFFE, U+FFFF
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},      // beyond U+10FFFF
      {"\xc2\x80", "\xc2\x80"},                          // U+0080 is allowed
      // A backslash is doubled only where it could start an escape.
      {"printf 'a\\n'", "printf 'a\\n'"},
      {"\\x41", "\\\\x41"},
      {"\\\\", "\\\\\\"},
      {"\\\x1b", "\\\\\\x1b"},
      {"end\\", "end\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visibleText(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(decodeVisible(c.out), c.in) << testing::PrintToString(c.in);
  }
}

TEST(VisibleText, AnyBytesComeBackFromTheirEscapedForm) {
  // Bytes drawn mostly from those that make escaping delicate.
  const std::string alphabet = std::string("\\x0a1\x1b\xc3\xa9\xe2\x82\xac\xff\xed\r\n\t", 16) + '\0';
  std::mt19937 rng(13);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    const size_t length = rng() % 12;
    for (size_t i = 0; i < length; ++i) s += alphabet[rng() % alphabet.size()];
    const std::string shown = visibleText(s);
    ASSERT_EQ(decodeVisible(shown), s) << testing::PrintToString(s);
    // What is shown needs no escape of its own: escaping it again only
    // doubles backslashes.
    auto withoutBackslashes = [](std::string t) {
      std::erase(t, '\\');
      return t;
    };
    ASSERT_EQ(withoutBackslashes(visibleText(shown)), withoutBackslashes(shown));
  }
}

TEST(XmlEscape, MarkupAndBlanksByPlace) {
  EXPECT_EQ(asReported("a<b>&\"c'").Content, "a&lt;b&gt;&amp;&quot;c'");
  EXPECT_EQ(asReported("t\tn\nr\r").Content, "t\tn\nr&#13;");
  EXPECT_EQ(asReported("t\tn\nr\r").Attribute, "t&#9;n&#10;r&#13;");
  EXPECT_EQ(asReported("\x1b<").Attribute, "\\x1b&lt;");
}

TEST(JunitReportPath, CreskJunitFirstAndEmptyTurnsItOff) {
  EXPECT_EQ(junitReportPath(nullptr, nullptr), "");
  EXPECT_EQ(junitReportPath("r.xml", nullptr), "r.xml");
  EXPECT_EQ(junitReportPath("r.xml", "bazel.xml"), "r.xml");
  EXPECT_EQ(junitReportPath(nullptr, "bazel.xml"), "bazel.xml");
  EXPECT_EQ(junitReportPath("", "bazel.xml"), "");
  EXPECT_EQ(junitReportPath(nullptr, ""), "");
}

CommandResult ran(int64_t line, std::string raw, std::vector<std::string> expected,
                  std::vector<std::string> actual, int64_t exitCode = 0) {
  CommandResult r;
  r.Command.Line = line;
  r.Command.Raw = std::move(raw);
  r.Command.Cmd = r.Command.Raw.substr(2);
  r.Command.Expected = testing_support::linesOf(expected);
  r.Actual = testing_support::linesOf(actual);
  r.ExitCode = exitCode;
  return r;
}

// The whole report as writeJUnit hands it out.
std::string reportOf(const std::vector<TestResult>& results, Duration elapsed) {
  std::string xml;
  EXPECT_TRUE(writeJUnit(results, elapsed, [&xml](std::string_view piece) {
    xml += piece;
    return true;
  }));
  return xml;
}

// One failed command's section as it is written out, in one text.
std::string commandFailureOf(const FailedCommand& f) {
  std::string text;
  writeCommandFailure(f, [&text](std::string_view piece) { text += piece; });
  return text;
}

TEST(FormatJUnit, SuitesCasesFailuresAndErrors) {
  ColorSwitch colour(true);  // the report has none either way
  std::vector<CommandResult> goodRuns = {ran(2, "$ echo a", {"a"}, {"a"})};
  goodRuns[0].Time = 1234567;
  TestResult good = evaluateFile("t/good.cresk", std::move(goodRuns), "");
  good.Time = 1500000000;
  good.StartedAt = 1700000000;
  TestResult bad = evaluateFile(
      "t/bad.cresk",
      {ran(1, "$ echo a", {"a"}, {"a"}), ran(3, "$ echo b  # note", {"c"}, {"b"}),
       ran(6, "$ false", {}, {}, 1), ran(7, "$ echo <x>; exit 2", {}, {"<x>"}, 2)},
      "");
  bad.Time = 42000000;
  TestResult broken = evaluateFile("t/broken.cresk", {}, "t/broken.cresk:3: unknown directive: @x");
  const std::string host = " hostname=\"" + hostName() + "\"";
  const std::string epoch = " timestamp=\"1970-01-01T00:00:00\"" + host;
  const std::string xml = reportOf({good, bad, broken}, 2345000000);
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"cresk\" tests=\"6\" failures=\"3\" errors=\"1\" time=\"2.345\">\n"
            "  <testsuite name=\"t/good.cresk\" tests=\"1\" failures=\"0\" errors=\"0\" time=\"1.500\""
            " timestamp=\"2023-11-14T22:13:20\"" + host + ">\n"
            "    <testcase name=\"echo a\" classname=\"t/good.cresk\" file=\"t/good.cresk\" line=\"2\" time=\"0.001\"/>\n"
            "  </testsuite>\n"
            "  <testsuite name=\"t/bad.cresk\" tests=\"4\" failures=\"3\" errors=\"0\" time=\"0.042\"" + epoch + ">\n"
            "    <testcase name=\"echo a\" classname=\"t/bad.cresk\" file=\"t/bad.cresk\" line=\"1\" time=\"0.000\"/>\n"
            "    <testcase name=\"echo b  # note\" classname=\"t/bad.cresk\" file=\"t/bad.cresk\" line=\"3\" time=\"0.000\">\n"
            "      <failure message=\"output did not match\">  $ echo b  # note\n"
            "  expected:\n"
            "  &gt; c\n"
            "  actual:\n"
            "  &gt; b</failure>\n"
            "    </testcase>\n"
            "    <testcase name=\"false\" classname=\"t/bad.cresk\" file=\"t/bad.cresk\" line=\"6\" time=\"0.000\">\n"
            "      <failure message=\"exit status did not match\">  $ false\n"
            "  expected exit code: 0\n"
            "  actual exit code: 1</failure>\n"
            "    </testcase>\n"
            "    <testcase name=\"echo &lt;x&gt;; exit 2\" classname=\"t/bad.cresk\" file=\"t/bad.cresk\" line=\"7\" time=\"0.000\">\n"
            "      <failure message=\"output and exit status did not match\">  $ echo &lt;x&gt;; exit 2\n"
            "  expected:\n"
            "  actual:\n"
            "  &gt; &lt;x&gt;\n"
            "  expected exit code: 0\n"
            "  actual exit code: 2</failure>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "  <testsuite name=\"t/broken.cresk\" tests=\"1\" failures=\"0\" errors=\"1\" time=\"0.000\"" + epoch + ">\n"
            "    <testcase name=\"t/broken.cresk\" classname=\"t/broken.cresk\" file=\"t/broken.cresk\" line=\"3\" time=\"0.000\">\n"
            "      <error message=\"t/broken.cresk:3: unknown directive: @x\">t/broken.cresk:3: unknown directive: @x</error>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

// A file that ran out of time lists the commands that ended, judged as
// usual, and the one that was running with its error and its output so
// far; the counts take them all in. Names stay unique when a text repeats,
// even against a command that is written like a numbered name.
TEST(FormatJUnit, TimedOutFileKeepsItsEndedCommandsAndNamesTheRunningOne) {
  TestResult t = evaluateFile("t.cresk",
                              {ran(1, "$ ls", {}, {}), ran(2, "$ ls (line 3)", {}, {}),
                               ran(3, "$ ls", {"x"}, {"y"})},
                              "");
  t.Passed = false;
  t.Error = "Timeout reading output";
  t.Running = ran(5, "$ ls", {}, {"so", "<far>"});
  t.Running.Time = 2500000000;
  const std::string xml = reportOf({t}, 0);
  auto has = [&xml](const std::string& piece) {
    EXPECT_NE(xml.find(piece), std::string::npos) << piece << "\n" << xml;
  };
  has("<testsuites name=\"cresk\" tests=\"4\" failures=\"1\" errors=\"1\"");
  has("<testsuite name=\"t.cresk\" tests=\"4\" failures=\"1\" errors=\"1\"");
  has("<testcase name=\"ls\" classname=\"t.cresk\" file=\"t.cresk\" line=\"1\" time=\"0.000\"/>");
  has("<testcase name=\"ls (line 3)\" classname=\"t.cresk\" file=\"t.cresk\" line=\"2\"");
  has("<testcase name=\"ls (line 3) (line 3)\" classname=\"t.cresk\" file=\"t.cresk\" line=\"3\"");
  has("      <failure message=\"output did not match\">");
  has("    <testcase name=\"ls (line 5)\" classname=\"t.cresk\" file=\"t.cresk\" line=\"5\" time=\"2.500\">\n"
      "      <error message=\"Timeout reading output at line 5: ls\">  $ ls\n"
      "  output so far:\n"
      "  &gt; so\n"
      "  &gt; &lt;far&gt;</error>\n"
      "    </testcase>\n"
      "  </testsuite>\n");
  // The summary line counts the file as one errored file, as ever.
  EXPECT_EQ(formatSummary({t}, 0), "1 errored in 0ms");
}

// The moment a file started is in UTC, whatever time zone the run has
// (the suite itself runs with TZ unset, which is UTC).
TEST(FormatJUnit, TimestampIsUtcInAnyTimeZone) {
  TestResult t = evaluateFile("t.cresk", {}, "");
  t.StartedAt = 1700000000;
  for (const char* zone : {"CRESK-14", "CRESK+12", "Pacific/Kiritimati"}) {
    {
      ScopedEnv tz("TZ", zone);
      tzset();
      const std::string xml = reportOf({t}, 0);
      EXPECT_NE(xml.find(" timestamp=\"2023-11-14T22:13:20\""), std::string::npos) << zone << xml;
    }
    tzset();
  }
}

// A setup command that ran out of time is named with its setup file, which
// its line belongs to; the suite is still the test file's.
TEST(FormatJUnit, TimedOutSetupCommandNamesItsSetupFile) {
  TestResult t = evaluateFile("main.cresk", {}, "");
  t.Passed = false;
  t.Error = "Timeout reading output";
  t.Running = ran(2, "$ sleep 30", {}, {});
  t.RunningFile = "lib/setup";
  const std::string xml = reportOf({t}, 0);
  EXPECT_NE(xml.find("<testcase name=\"sleep 30\" classname=\"main.cresk\" file=\"lib/setup\""
                     " line=\"2\""),
            std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("file=\"main.cresk\""), std::string::npos) << xml;
}

// The root's totals are the summary line's, saturating alike, whatever
// the records say.
TEST(FormatJUnit, RootTotalsAreTheSummarysCounts) {
  ColorSwitch off(false);
  auto file = [](int64_t commands, size_t failures, std::string error) {
    TestResult t;
    t.Path = "f.cresk";
    t.CommandCount = commands;
    t.Error = std::move(error);
    for (size_t i = 0; i < failures; ++i) t.Failures.emplace_back();
    return t;
  };
  const int64_t big = std::numeric_limits<int64_t>::max();
  struct Case {
    std::vector<TestResult> results;
    std::string summary, root;
  };
  const Case cases[] = {
      {{file(3, 1, ""), file(2, 0, "e")}, "2 passed, 1 failed, 1 errored in 0ms",
       "tests=\"4\" failures=\"1\" errors=\"1\""},
      {{file(big, 0, ""), file(big, 0, "")}, "9223372036854775807 passed in 0ms",
       "tests=\"9223372036854775807\" failures=\"0\" errors=\"0\""},
      {{file(1, 3, "")}, "3 failed in 0ms", "tests=\"3\" failures=\"3\" errors=\"0\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatSummary(c.results, 0), c.summary);
    const std::string xml = reportOf(c.results, 0);
    EXPECT_NE(xml.find("<testsuites name=\"cresk\" " + c.root), std::string::npos) << xml;
  }
}

TEST(FormatJUnit, NoFilesIsAnEmptyRoot) {
  EXPECT_EQ(reportOf({}, 3000000),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"cresk\" tests=\"0\" failures=\"0\" errors=\"0\" time=\"0.003\">\n"
            "</testsuites>\n");
}

// A failure of 200,000 lines that each need escaping (5 MB as written)
// goes out in pieces of about 64 KiB, never as one text; a sink that
// refuses a piece gets no more, and the write says so.
TEST(FormatJUnit, LongOutputGoesOutInBoundedPieces) {
  std::vector<std::string> actual(200000, "<<<<\x1b");
  actual.push_back("\xff");
  TestResult t = evaluateFile("big.cresk", {ran(1, "$ yes", {"no"}, actual)}, "");
  size_t largest = 0;
  size_t pieces = 0;
  std::string tail;
  ASSERT_TRUE(writeJUnit({t}, 0, [&](std::string_view piece) {
    largest = std::max(largest, piece.size());
    ++pieces;
    tail = std::string(piece.substr(piece.size() > 200 ? piece.size() - 200 : 0));
    return true;
  }));
  EXPECT_LE(largest, 64u * 1024 + 64);
  EXPECT_GT(pieces, 50u);
  EXPECT_NE(tail.find("  &gt; &lt;&lt;&lt;&lt;\\x1b\n  &gt; \\xff</failure>"), std::string::npos)
      << tail;

  size_t taken = 0;
  EXPECT_FALSE(writeJUnit({t}, 0, [&taken](std::string_view) { return ++taken < 3; }));
  EXPECT_EQ(taken, 3u);
}

TEST(WriteCommandFailure, IsTheReportsSectionWithoutColour) {
  TestResult t = evaluateFile("t.cresk",
                              {ran(1, "$ printf 'x\\ny\\n'", {"x", "...", "z"}, {"x", "y"}, 3)}, "");
  ASSERT_EQ(t.Failures.size(), 1u);
  std::string plainReport;
  {
    ColorSwitch off(false);
    plainReport = formatFailure(t);
  }
  ColorSwitch on(true);
  const std::string section = commandFailureOf(t.Failures[0]);
  EXPECT_EQ("FAIL t.cresk\n\n" + section, plainReport);
  EXPECT_EQ(section.find('\x1b'), std::string::npos);
  EXPECT_NE(formatFailure(t).find('\x1b'), std::string::npos);
}

TEST(WriteJUnitReport, ReplacesTheFileAndLeavesNoTemporary) {
  ScratchDir dir;
  ASSERT_TRUE(dir.made());
  const std::string path = dir.write("report.xml", "old");
  TestResult t = evaluateFile("a.cresk", {ran(1, "$ true", {}, {})}, "");
  Capture err(STDERR_FILENO);
  EXPECT_TRUE(writeJUnitReport(path, {t}, 0));
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(readText(path), reportOf({t}, 0));
  EXPECT_EQ(sortedEntries(dir.path()), std::vector<std::string>{"report.xml"});
}

TEST(WriteJUnitReport, FailureIsOneWarningLineNamingThePath) {
  ScratchDir dir;
  ASSERT_TRUE(dir.made());
  const std::string path = dir.at("missing/report.xml");
  Capture err(STDERR_FILENO);
  EXPECT_FALSE(writeJUnitReport(path, {}, 0));
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("warning: cannot write JUnit report " + path + ": ", 0), 0u) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

// The address space the process has mapped now, from /proc. Unused where a
// sanitizer's build skips the test below.
[[maybe_unused]] size_t mappedBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Memory that runs out while the report is made (here: for the copy of the
// one long line that its failure section holds) is one warning line; the old
// report stays and no temporary file is left.
TEST(WriteJUnitReport, OutOfMemoryIsOneWarningLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than any limit here allows";
#else
  ScratchDir dir;
  ASSERT_TRUE(dir.made());
  const std::string path = dir.write("report.xml", "old");
  // Longer than all the free memory earlier tests left to the allocator,
  // which could otherwise take the copy without mapping more.
  const size_t length = mallinfo2().fordblks + (64 << 20);
  TestResult t = evaluateFile("a.cresk", {ran(1, "$ yes", {"no"}, {std::string(length, 'y')})}, "");
  Capture err(STDERR_FILENO);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = mappedBytes() + (16 << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  const bool written = writeJUnitReport(path, {t}, 0);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  EXPECT_FALSE(written);
  EXPECT_EQ(err.text(), "warning: cannot write JUnit report " + path + ": out of memory\n");
  EXPECT_TRUE(readText(path) == "old") << "the report was replaced";
  EXPECT_EQ(sortedEntries(dir.path()), std::vector<std::string>{"report.xml"});
#endif
}

}  // namespace
}  // namespace cresk
