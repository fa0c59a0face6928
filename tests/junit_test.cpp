#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "format.h"
#include "junit.h"
#include "test_support.h"

namespace cresk {
namespace {

using testing_support::Capture;
using testing_support::ColorSwitch;
using testing_support::readText;
using testing_support::ScratchDir;
using testing_support::sortedEntries;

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
  EXPECT_EQ(xmlEscape("a<b>&\"c'", false), "a&lt;b&gt;&amp;&quot;c'");
  EXPECT_EQ(xmlEscape("t\tn\nr\r", false), "t\tn\nr&#13;");
  EXPECT_EQ(xmlEscape("t\tn\nr\r", true), "t&#9;n&#10;r&#13;");
  EXPECT_EQ(xmlEscape("\x1b<", true), "\\x1b&lt;");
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
  testing_support::holdLines(std::move(expected), &r.Command.Expected, &r.Command.ExpectedText);
  testing_support::holdLines(std::move(actual), &r.Actual, &r.ActualText);
  r.ExitCode = exitCode;
  return r;
}

TEST(FormatJUnit, SuitesCasesFailuresAndErrors) {
  ColorSwitch colour(true);  // the report has none either way
  TestResult good = evaluateFile("t/good.cresk", {ran(2, "$ echo a", {"a"}, {"a"})}, "");
  good.Time = 1500000000;
  TestResult bad = evaluateFile(
      "t/bad.cresk",
      {ran(1, "$ echo a", {"a"}, {"a"}), ran(3, "$ echo b  # note", {"c"}, {"b"}),
       ran(6, "$ false", {}, {}, 1), ran(7, "$ echo <x>; exit 2", {}, {"<x>"}, 2)},
      "");
  bad.Time = 42000000;
  TestResult broken = evaluateFile("t/broken.cresk", {}, "Timeout reading output");
  const std::string xml = formatJUnit({good, bad, broken}, 2345000000);
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"cresk\" tests=\"6\" failures=\"3\" errors=\"1\" time=\"2.345\">\n"
            "  <testsuite name=\"t/good.cresk\" tests=\"1\" failures=\"0\" errors=\"0\" time=\"1.500\">\n"
            "    <testcase name=\"echo a\" classname=\"t/good.cresk\" file=\"t/good.cresk\" line=\"2\"/>\n"
            "  </testsuite>\n"
            "  <testsuite name=\"t/bad.cresk\" tests=\"4\" failures=\"3\" errors=\"0\" time=\"0.042\">\n"
            "    <testcase name=\"echo a\" classname=\"t/bad.cresk\" file=\"t/bad.cresk\" line=\"1\"/>\n"
            "    <testcase name=\"echo b  # note\" classname=\"t/bad.cresk\" file=\"t/bad.cresk\" line=\"3\">\n"
            "      <failure message=\"output did not match\">  $ echo b  # note\n"
            "  expected:\n"
            "  &gt; c\n"
            "  actual:\n"
            "  &gt; b</failure>\n"
            "    </testcase>\n"
            "    <testcase name=\"false\" classname=\"t/bad.cresk\" file=\"t/bad.cresk\" line=\"6\">\n"
            "      <failure message=\"exit status did not match\">  $ false\n"
            "  expected exit code: 0\n"
            "  actual exit code: 1</failure>\n"
            "    </testcase>\n"
            "    <testcase name=\"echo &lt;x&gt;; exit 2\" classname=\"t/bad.cresk\" file=\"t/bad.cresk\" line=\"7\">\n"
            "      <failure message=\"output and exit status did not match\">  $ echo &lt;x&gt;; exit 2\n"
            "  expected:\n"
            "  actual:\n"
            "  &gt; &lt;x&gt;\n"
            "  expected exit code: 0\n"
            "  actual exit code: 2</failure>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "  <testsuite name=\"t/broken.cresk\" tests=\"1\" failures=\"0\" errors=\"1\" time=\"0.000\">\n"
            "    <testcase name=\"t/broken.cresk\" classname=\"t/broken.cresk\" file=\"t/broken.cresk\">\n"
            "      <error message=\"Timeout reading output\">Timeout reading output</error>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

TEST(FormatJUnit, NoFilesIsAnEmptyRoot) {
  EXPECT_EQ(formatJUnit({}, 3000000),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"cresk\" tests=\"0\" failures=\"0\" errors=\"0\" time=\"0.003\">\n"
            "</testsuites>\n");
}

TEST(FormatCommandFailure, IsTheReportsSectionWithoutColour) {
  TestResult t = evaluateFile("t.cresk",
                              {ran(1, "$ printf 'x\\ny\\n'", {"x", "...", "z"}, {"x", "y"}, 3)}, "");
  ASSERT_EQ(t.Failures.size(), 1u);
  std::string plainReport;
  {
    ColorSwitch off(false);
    plainReport = formatFailure(t);
  }
  ColorSwitch on(true);
  const std::string section = formatCommandFailure(t.Failures[0]);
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
  EXPECT_EQ(readText(path), formatJUnit({t}, 0));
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

}  // namespace
}  // namespace cresk
