/*
 * Checks the transcript parser at two levels: whole texts go through `parse`, and the rules for
 * command lines, comments, exit code markers, trailing empty lines and error positions are also
 * called directly. Most tests walk a table and print the offending input on failure, so a new rule
 * is usually a new row. `describe` flattens a parsed file into text for comparison, while
 * `parseOK` and `onlyCommand` unwrap results for tests that expect success. Offsets, trimming and
 * raw bytes are compared exactly, so carriage returns, NULs and invalid UTF-8 count as content.
 * The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd.h"
#include "parse.h"
#include "test_support.h"

namespace cresk {
namespace {

using Lines = LineList;  // of static text or strings the test keeps

// One line per command, so that a whole parse compares in one assertion and
// a failure shows exactly what differs.
std::string describe(const CreskFile& file) {
  std::string out;
  for (const Directive& d : file.Directives) {
    out += "@" + std::to_string(d.Line) + " " + d.Type + " path<" + d.Path + "> key<" + d.Key +
           "> value<" + d.Value + ">\n";
  }
  for (const Command& c : file.Commands) {
    out += std::to_string(c.Line) + " raw<" + c.Raw + "> cmd<" + c.Cmd + "> exp{";
    // The bar goes before each line but the first, so an empty line inside the output stays
    // visible: x, an empty line and y print as `x||y`. The inner parentheses make the separator
    // land in `out` before the line is appended.
    for (size_t i = 0; i < c.Expected.size(); ++i) (out += i ? "|" : "") += c.Expected[i];
    // The type is printed as its number beside the value, because the value alone cannot tell no
    // marker from `[0]`: the first gives `ec 0 0`, the second `ec 1 0`.
    out += "} ec " + std::to_string(c.ExitCodeType) + " " + std::to_string(c.ExitCodeValue) + "\n";
  }
  return out;
}

// The file as parsed; a parse error fails the calling test.
CreskFile parseOK(std::string_view content) {
  // The check on the error does not stop the test, and a failed parse returns an empty file.
  // Callers that index into the result therefore check the size first or use `at`, which throws
  // instead of reading past the end.
  ParseResult r = parse("t.cresk", content);
  EXPECT_EQ(r.Error, "") << "content: " << content;
  return r.File;
}

// The file's single command (a copy, so that temporaries may be passed).
Command onlyCommand(const CreskFile& file) {
  // A wrong count is reported but does not end the test; with no command at all a default
  // `Command` is returned, so the caller's own checks still run without touching an empty list.
  EXPECT_EQ(file.Commands.size(), 1u);
  return file.Commands.empty() ? Command{} : file.Commands.front();
}

TEST(Parse, ExampleTranscript) {
  ParseResult r = parse("examples/example.cresk", kExampleTranscript);
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(r.File.Path, "examples/example.cresk");
  EXPECT_EQ(describe(r.File),
            "2 raw<$ echo hello> cmd<echo hello> exp{hello} ec 0 0\n"
            "5 raw<$ echo \"one\"; echo \"two\"; echo \"three\"> "
            "cmd<echo \"one\"; echo \"two\"; echo \"three\"> exp{one|...|three} ec 0 0\n"
            "10 raw<$ cat nonexistent> cmd<cat nonexistent> exp{cat: nonexistent: ...} ec 1 1\n"
            "14 raw<$ true> cmd<true> exp{} ec 1 0\n");
}

// Text before the first command that starts with neither `$ ` nor `@` is ignored without an error.
// The indented `@env` belongs here: a directive must begin in the first column.
TEST(Parse, TextsWithoutCommands) {
  for (std::string_view text : {"", "\n", "\n\n\n", "# comment\nfree text\n\n  @env X=1\n"}) {
    ParseResult r = parse("t.cresk", text);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.File.Path, "t.cresk");
    EXPECT_TRUE(r.File.Commands.empty()) << text;
    EXPECT_TRUE(r.File.Directives.empty()) << text;
  }
}

// The empty line between x and y is output and stays, while empty lines at the end of a block go,
// however many there are. A missing final newline changes nothing: z is still read as a line.
TEST(Parse, FinalNewlinesAndEmptyLines) {
  const std::string body = "$ a\nx\n\ny\n$ b\nz";
  const std::string expected = "1 raw<$ a> cmd<a> exp{x||y} ec 0 0\n5 raw<$ b> cmd<b> exp{z} ec 0 0\n";
  EXPECT_EQ(describe(parseOK(body)), expected);
  EXPECT_EQ(describe(parseOK(body + "\n")), expected);
  EXPECT_EQ(describe(parseOK(body + "\n\n")), expected);
  EXPECT_EQ(describe(parseOK(body + "\n\n\n\n")), expected);
}

// A command line starts with exactly a dollar sign and a space, in the first column. `$ ` alone is
// a command with empty text, a tab is no substitute for the space, and further blanks belong to
// the command.
TEST(Parse, WhichLinesAreCommands) {
  struct Case { std::string line; bool isCommand; std::string cmd; };
  const Case cases[] = {
      {"$ echo", true, "echo"},      {"$ ", true, ""},          {"$  lead", true, " lead"},
      {"$ trail  ", true, "trail  "}, {"$", false, ""},          {"$\techo", false, ""},
      {"$echo", false, ""},          {" $ echo", false, ""},    {"\t$ echo", false, ""},
      {"$ \r", true, "\r"},
  };
  for (const Case& c : cases) {
    // The rewriter and the report ask the same rule.
    EXPECT_EQ(isCommandLine(c.line), c.isCommand) << c.line;
    if (c.isCommand) {
      EXPECT_EQ(commandText(c.line), c.line.substr(2)) << c.line;
    }
    // Before the first command a non-command line is ignored, after it the
    // line is expected output.
    CreskFile before = parseOK(c.line + "\n");
    EXPECT_EQ(before.Commands.size(), c.isCommand ? 1u : 0u) << c.line;
    CreskFile after = parseOK("$ first\n" + c.line + "\n");
    if (c.isCommand) {
      ASSERT_EQ(after.Commands.size(), 2u) << c.line;
      EXPECT_EQ(after.Commands[1].Cmd, c.cmd) << c.line;
      EXPECT_EQ(after.Commands[1].Raw, c.line);
      EXPECT_EQ(after.Commands[1].Line, 2);
    } else {
      ASSERT_EQ(after.Commands.size(), 1u) << c.line;
      EXPECT_EQ(after.Commands[0].Expected, Lines{c.line});
    }
  }
}

// Once a command has been seen, `@` has no special meaning: `@env B=2` sets nothing and `@bogus`
// is no error, both are expected output of `$ echo`. The indented ` @bogus` above it is ignored as
// free text.
TEST(Parse, DirectivesOnlyBeforeTheFirstCommand) {
  CreskFile f = parseOK(
      "@env A=1\n"
      "# comment\n"
      " @bogus is ignored\n"
      "@setup lib/init.cresk\n"
      "$ echo\n"
      "@env B=2\n"
      "@bogus\n");
  EXPECT_EQ(describe(f),
            "@1 env path<> key<A> value<1>\n"
            "@4 setup path<lib/init.cresk> key<> value<>\n"
            "5 raw<$ echo> cmd<echo> exp{@env B=2|@bogus} ec 0 0\n");
}

// White space is trimmed from both ends of the whole value first, and only then is `@env` split at
// its first `=`. So `K = V` keeps its inner blanks as key `K ` and value ` V`, and `K=a=b` gives
// the value `a=b`. An empty value is allowed.
TEST(Parse, DirectiveForms) {
  struct Case { std::string line; std::string type, path, key, value; };
  const Case cases[] = {
      {"@setup lib/a.cresk", "setup", "lib/a.cresk", "", ""},
      {"@setup \t lib/a b.cresk \t", "setup", "lib/a b.cresk", "", ""},
      {"@setup /abs\r", "setup", "/abs", "", ""},
      {"@setup @env X=1", "setup", "@env X=1", "", ""},
      {"@env K=V", "env", "", "K", "V"},
      {"@env   K=V  \r", "env", "", "K", "V"},
      {"@env K = V", "env", "", "K ", " V"},
      {"@env K=", "env", "", "K", ""},
      {"@env K==", "env", "", "K", "="},
      {"@env K=a=b", "env", "", "K", "a=b"},
      {"@env PATH=/bin:$PATH # not a comment", "env", "", "PATH", "/bin:$PATH # not a comment"},
  };
  for (const Case& c : cases) {
    CreskFile f = parseOK(c.line + "\n");
    ASSERT_EQ(f.Directives.size(), 1u) << c.line;
    const Directive& d = f.Directives[0];
    EXPECT_EQ(d.Type, c.type) << c.line;
    EXPECT_EQ(d.Path, c.path) << c.line;
    EXPECT_EQ(d.Key, c.key) << c.line;
    EXPECT_EQ(d.Value, c.value) << c.line;
    EXPECT_EQ(d.Line, 1);
  }
}

// The name must match in case and be followed by a space, otherwise the directive is unknown:
// `@setup` is unknown, but `@setup ` is known and lacks its path. For `@env` the key must not be
// empty after trimming. Where a message quotes the line it does so untrimmed, down to a trailing
// carriage return.
TEST(Parse, DirectiveErrors) {
  struct Case { std::string line; std::string message; };
  const std::string unknown = "unknown directive: ";
  const std::string malformed = "malformed @env directive (expected KEY=VALUE): ";
  const std::string noPath = "@setup requires a file path";
  const Case cases[] = {
      {"@setup", unknown + "@setup"},
      {"@env", unknown + "@env"},
      {"@setup\tlib", unknown + "@setup\tlib"},
      {"@env\tK=V", unknown + "@env\tK=V"},
      {"@SETUP lib", unknown + "@SETUP lib"},
      {"@Env K=V", unknown + "@Env K=V"},
      {"@", unknown + "@"},
      {"@include x", unknown + "@include x"},
      {"@bogus\r", unknown + "@bogus\r"},
      {"@setup ", noPath},
      {"@setup  \t \r", noPath},
      {"@setup \xE3\x80\x80\xC2\xA0", noPath},
      {"@env KV", malformed + "@env KV"},
      {"@env =V", malformed + "@env =V"},
      {"@env  =V", malformed + "@env  =V"},
      {"@env ", malformed + "@env "},
      {"@env \xC2\xA0=V", malformed + "@env \xC2\xA0=V"},
  };
  for (const Case& c : cases) {
    ParseResult r = parse("dir/t.cresk", "# header\n\n" + c.line + "\n$ echo\n");
    EXPECT_EQ(r.Error, "dir/t.cresk:3: " + c.message) << c.line;
    EXPECT_EQ(r.File.Path, "");
    EXPECT_TRUE(r.File.Commands.empty());
    EXPECT_TRUE(r.File.Directives.empty());
  }
}

TEST(Parse, FirstErrorEndsTheParse) {
  ParseResult r = parse("t.cresk", "@env A=1\n@env nope\n@bogus\n");
  EXPECT_EQ(r.Error, "t.cresk:2: malformed @env directive (expected KEY=VALUE): @env nope");
  EXPECT_TRUE(r.File.Directives.empty());
}

// Every Unicode White_Space character is trimmed from directive values, in
// any mix; look-alikes that are not white space are kept.
TEST(Parse, DirectiveValuesTrimUnicodeWhiteSpace) {
  // Newline is the one white space character left out, since it ends the line and can never be
  // part of a value.
  const std::string spaces[] = {
      "\t", "\v", "\f", "\r", " ",
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
      "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80",
  };
  std::string all;
  for (const std::string& s : spaces) {
    // Each character appears at the ends of a value and around the `=`. Only the ends are trimmed,
    // so the key keeps the one after K and the value the one before V.
    CreskFile f = parseOK("@setup " + s + "p" + s + "\n@env " + s + "K" + s + "=" + s + "V" + s + "\n");
    ASSERT_EQ(f.Directives.size(), 2u);
    EXPECT_EQ(f.Directives[0].Path, "p");
    EXPECT_EQ(f.Directives[1].Key, "K" + s);
    EXPECT_EQ(f.Directives[1].Value, s + "V");
    all += s;
  }
  EXPECT_EQ(parseOK("@setup " + all + "a b" + all + "\n").Directives.at(0).Path, "a b");

  // These share bytes with real white space or resemble it. A trimmer that looked at single bytes,
  // or took an incomplete sequence for a whole character, would cut into them.
  const std::string kept[] = {
      "\xE2\x80\x8B",  // zero width space
      "\xE1\xA0\x8E",  // Mongolian vowel separator
      "\xEF\xBB\xBF",  // byte order mark
      "\x1C",          // file separator
      "\xE2\x80",      // truncated U+2000
      "\x85",          // a continuation byte alone
      "\xC2",          // a lead byte alone
  };
  for (const std::string& s : kept) {
    EXPECT_EQ(parseOK("@setup " + s + "p" + s + "\n").Directives.at(0).Path, s + "p" + s);
  }
  // The tail of a longer character is not mistaken for a shorter one.
  EXPECT_EQ(parseOK("@setup p\xE2\x82\x85\n").Directives.at(0).Path, "p\xE2\x82\x85");
}

// The number counts only when the error starts with the file's own path, then a colon, digits and
// another colon: `t/a.cresk:7` without the second colon gives 0. Lines are numbered from 1, so 0
// can stand for no line.
TEST(ErrorLine, OnlyALineOfTheFileItself) {
  struct Case {
    std::string error;
    int64_t line;
  };
  const Case cases[] = {
      {"t/a.cresk:12: unknown directive: @x", 12},
      {"t/a.cresk:1: @setup requires a path", 1},
      {"lib/setup.cresk:3: unknown directive: @y", 0},  // another file's line
      {"t/a.cresk: not a regular file", 0},
      {"t/a.cresk:x: odd", 0},
      {"t/a.cresk:7", 0},
      {"setup command failed (exit 1): $ false", 0},
      {"Timeout reading output", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(errorLine("t/a.cresk", c.error), c.line) << c.error;
}

// A comment starts at the first `#` outside quotes and not escaped by a backslash, with or without
// a blank before it. Spaces and tabs before it go too, but a carriage return stays, and without a
// comment nothing is trimmed. In `echo a\\# c` the first backslash escapes the second, so the `#`
// is bare and cuts. A quote that is never closed protects the rest of the line.
TEST(StripComment, Rules) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"echo hi", "echo hi"},
      {"echo hi  ", "echo hi  "},
      {"echo hi # comment", "echo hi"},
      {"echo hi \t # comment", "echo hi"},
      {"echo hi\r # comment", "echo hi\r"},
      {"echo hi#there", "echo hi"},
      {"# all comment", ""},
      {"#", ""},
      {"  # all comment", ""},
      {"echo '#' # c", "echo '#'"},
      {"echo \"#\" # c", "echo \"#\""},
      {"echo \\# # c", "echo \\#"},
      {"echo 'a\\' # c", "echo 'a\\'"},           // no escapes inside single quotes
      {"echo \"a\\\" # b\" # c", "echo \"a\\\" # b\""},  // escaped double quote
      {"echo \"it's\" # c", "echo \"it's\""},
      {"echo 'say \"hi' # c", "echo 'say \"hi'"},
      {"echo 'open # never closed", "echo 'open # never closed"},
      {"echo \"open # never closed", "echo \"open # never closed"},
      {"echo \\", "echo \\"},
      {"echo a\\\\# c", "echo a\\\\"},
      {"echo ${#x}", "echo ${"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(stripComment(c.in), c.out) << c.in;
}

// `Raw` keeps the line as written, while `Cmd` loses the comment and the two spaces in front of
// it.
TEST(Parse, CommandCommentsReachCmdButNotRaw) {
  const Command c = onlyCommand(parseOK("$ make  # build it\n"));
  EXPECT_EQ(c.Raw, "$ make  # build it");
  EXPECT_EQ(c.Cmd, "make");
  // In expected lines "#" is plain text.
  EXPECT_EQ(onlyCommand(parseOK("$ x\n# out\na # b\n")).Expected, (Lines{"# out", "a # b"}));
}

// A marker is the whole line: brackets around `*`, or around an optional sign and decimal digits
// that fit in an int64. Leading zeros do not count towards the range, so a long run of them ending
// in 42 is still 42, while one past either limit makes the line plain output.
TEST(IsExitCodeMarker, Lines) {
  struct Case { std::string line; bool marker; ExitCodeType type; int64_t value; };
  const Case cases[] = {
      {"[0]", true, ExitCodeExact, 0},
      {"[1]", true, ExitCodeExact, 1},
      {"[255]", true, ExitCodeExact, 255},
      {"[007]", true, ExitCodeExact, 7},
      {"[+2]", true, ExitCodeExact, 2},
      {"[-1]", true, ExitCodeExact, -1},
      {"[-0]", true, ExitCodeExact, 0},
      {"[9223372036854775807]", true, ExitCodeExact, INT64_MAX},
      {"[-9223372036854775808]", true, ExitCodeExact, INT64_MIN},
      {"[0000000000000000000000000000042]", true, ExitCodeExact, 42},
      {"[*]", true, ExitCodeWildcard, 0},
      {"[9223372036854775808]", false, ExitCodeNone, 0},
      {"[-9223372036854775809]", false, ExitCodeNone, 0},
      {"[12345678901234567890]", false, ExitCodeNone, 0},
      {"[]", false, ExitCodeNone, 0},
      {"[+]", false, ExitCodeNone, 0},
      {"[-]", false, ExitCodeNone, 0},
      {"[+-1]", false, ExitCodeNone, 0},
      {"[ 1]", false, ExitCodeNone, 0},
      {"[1 ]", false, ExitCodeNone, 0},
      {" [1]", false, ExitCodeNone, 0},
      {"[1] ", false, ExitCodeNone, 0},
      {"[1]\r", false, ExitCodeNone, 0},
      {"[1.0]", false, ExitCodeNone, 0},
      {"[0x1]", false, ExitCodeNone, 0},
      {"[1e2]", false, ExitCodeNone, 0},
      {"[x]", false, ExitCodeNone, 0},
      {"[**]", false, ExitCodeNone, 0},
      {"[*1]", false, ExitCodeNone, 0},
      {"[ *]", false, ExitCodeNone, 0},
      {"[1", false, ExitCodeNone, 0},
      {"1]", false, ExitCodeNone, 0},
      {"[[1]]", false, ExitCodeNone, 0},
      {std::string("[1\0]", 4), false, ExitCodeNone, 0},
      {"", false, ExitCodeNone, 0},
  };
  for (const Case& c : cases) {
    // Both outputs start at the values expected for a non-marker, so those rows show that nothing
    // else was stored, not whether the function wrote to them.
    ExitCodeType type = ExitCodeNone;
    int64_t value = 0;
    EXPECT_EQ(isExitCodeMarker(c.line, &type, &value), c.marker) << c.line;
    EXPECT_EQ(type, c.type) << c.line;
    EXPECT_EQ(value, c.value) << c.line;

    // parseExitCode takes exactly the markers off the end of a list.
    Lines lines{"out", c.line};
    // The list is edited in place: a marker is removed from its end, and a line that is not a
    // marker leaves both entries as they were.
    ExitCodeParse p = parseExitCode(&lines);
    EXPECT_EQ(lines, c.marker ? Lines{"out"} : (Lines{"out", c.line})) << c.line;
    EXPECT_EQ(p.Type, c.type) << c.line;
    EXPECT_EQ(p.Value, c.value) << c.line;
  }
}

// One call takes at most one marker. From `[1]`, `[2]` it takes 2 and leaves `[1]` as ordinary
// output, and an empty list is accepted and gives no marker. A trailing empty line hides a marker,
// so `trimTrailingEmpty` has to run first.
TEST(ParseExitCode, LooksOnlyAtTheLastLine) {
  Lines none;
  EXPECT_EQ(parseExitCode(&none).Type, ExitCodeNone);
  EXPECT_TRUE(none.empty());

  Lines two{"[1]", "[2]"};
  EXPECT_EQ(parseExitCode(&two).Value, 2);
  EXPECT_EQ(two, Lines{"[1]"});

  Lines notLast{"[1]", "x"};
  EXPECT_EQ(parseExitCode(&notLast).Type, ExitCodeNone);
  EXPECT_EQ(notLast, (Lines{"[1]", "x"}));

  // Empty lines are the caller's to trim first.
  Lines blank{"[1]", ""};
  EXPECT_EQ(parseExitCode(&blank).Type, ExitCodeNone);
}

// Empty means zero length: a space or a lone carriage return stops the trimming, and empty lines
// before the last kept one stay.
TEST(TrimTrailingEmpty, DropsOnlyEmptyStrings) {
  const std::pair<Lines, Lines> cases[] = {
      {{}, {}},
      {{"", ""}, {}},
      {{"a", "", "b", "", ""}, {"a", "", "b"}},
      {{"a", " ", ""}, {"a", " "}},
      {{"", "\r"}, {"", "\r"}},
  };
  for (const auto& [given, kept] : cases) {
    Lines lines = given;
    trimTrailingEmpty(&lines);
    EXPECT_EQ(lines, kept);
  }
}

// Empty lines are dropped both after the marker and before it: `a`, empty, `b`, two empties,
// `[1]`, two empties ends as `a`, empty, `b` with exit code 1. Trimming only once would either
// hide the marker or leave the two empties behind `b`. `[0]` and no marker both have the value 0
// and differ only in type.
TEST(Parse, BlockExpectations) {
  struct Case { std::string block; Lines expected; ExitCodeType type; int64_t value; };
  const Case cases[] = {
      {"", {}, ExitCodeNone, 0},
      {"\n\n", {}, ExitCodeNone, 0},
      {"[*]\n", {}, ExitCodeWildcard, 0},
      {"[0]\n", {}, ExitCodeExact, 0},
      {"out\n[1]\n", {"out"}, ExitCodeExact, 1},
      {"a\n\nb\n\n\n[1]\n\n\n", {"a", "", "b"}, ExitCodeExact, 1},
      {"[1]\n[2]\n", {"[1]"}, ExitCodeExact, 2},
      {"[1]\nafter\n", {"[1]", "after"}, ExitCodeNone, 0},
      {"out\n[1]\r\n", {"out", "[1]\r"}, ExitCodeNone, 0},
      {"out\n[-3]\n", {"out"}, ExitCodeExact, -3},
      {"out\n[+0003]\n", {"out"}, ExitCodeExact, 3},
      {"out\n[99999999999999999999]\n", {"out", "[99999999999999999999]"}, ExitCodeNone, 0},
      {"out\n[ 1 ]\n", {"out", "[ 1 ]"}, ExitCodeNone, 0},
      {"out\n  \n", {"out", "  "}, ExitCodeNone, 0},
      {"...\n[*]", {"..."}, ExitCodeWildcard, 0},
  };
  for (const Case& c : cases) {
    const Command cmd = onlyCommand(parseOK("$ cmd\n" + c.block));
    EXPECT_EQ(cmd.Expected, c.expected) << c.block;
    EXPECT_EQ(cmd.ExitCodeType, c.type) << c.block;
    EXPECT_EQ(cmd.ExitCodeValue, c.value) << c.block;
  }
}

// Lines end at the newline alone, so a carriage return remains part of the line. Directives lose
// it as white space and `$ echo b # note` loses it with the comment, but elsewhere it stays: the
// line holding only `\r` is not empty and is not trimmed, and `[1]\r` is output rather than a
// marker.
TEST(Parse, CarriageReturnsStay) {
  CreskFile f = parseOK(
      "@env K=V\r\n"
      "@setup lib.cresk\r\n"
      "$ echo a\r\n"
      "a\r\n"
      "\r\n"
      "$ echo b # note\r\n"
      "[1]\r\n");
  EXPECT_EQ(describe(f),
            "@1 env path<> key<K> value<V>\n"
            "@2 setup path<lib.cresk> key<> value<>\n"
            "3 raw<$ echo a\r> cmd<echo a\r> exp{a\r|\r} ec 0 0\n"
            "6 raw<$ echo b # note\r> cmd<echo b> exp{[1]\r} ec 0 0\n");
}

// The NUL is kept in a string of known length, because a plain literal would end at it. It is
// neither white space nor an end of text: it stays in key, value and command, and a line holding
// nothing else is still a line of output.
TEST(Parse, ArbitraryBytes) {
  const std::string nul(1, '\0');
  CreskFile f = parseOK("@env K" + nul + "=V" + nul + "\n$ printf '" + nul + "' # " + nul + "\n" + nul +
                        "\n\xFF\xFE\xC3(\n[1]\n");
  ASSERT_EQ(f.Directives.size(), 1u);
  EXPECT_EQ(f.Directives[0].Key, "K" + nul);
  EXPECT_EQ(f.Directives[0].Value, "V" + nul);
  const Command c = onlyCommand(f);
  EXPECT_EQ(c.Cmd, "printf '" + nul + "'");
  EXPECT_EQ(c.Expected, (Lines{nul, "\xFF\xFE\xC3("}));
  EXPECT_EQ(c.ExitCodeValue, 1);

  ParseResult bad = parse("t.cresk", "@" + nul + "\n");
  EXPECT_EQ(bad.Error, "t.cresk:1: unknown directive: @" + nul);
}

// Sizes of several mebibytes make recursion per byte or repeated rescanning show up as a crash or
// a stall. The second big line has no newline after it and must still be counted.
TEST(Parse, HugeLines) {
  const std::string big(8 << 20, 'x');
  const Command out = onlyCommand(parseOK("$ cat big\n" + big + "\n" + big));
  ASSERT_EQ(out.Expected.size(), 2u);
  EXPECT_EQ(out.Expected[0].size(), big.size());

  // A long command with quotes and no comment comes through whole.
  const std::string quoted = "echo '" + std::string(4 << 20, '#') + "'";
  EXPECT_EQ(onlyCommand(parseOK("$ " + quoted + "\n")).Cmd, quoted);

  // A bracketed run of digits far beyond the int64 range is output.
  const std::string digits = "[" + std::string(4 << 20, '9') + "]";
  const Command d = onlyCommand(parseOK("$ x\n" + digits + "\n"));
  EXPECT_EQ(d.ExitCodeType, ExitCodeNone);
  EXPECT_EQ(d.Expected, Lines{digits});

  // The same run of blanks is tried with nothing after it, where trimming must leave an empty path
  // and report it, and on both sides of a single letter, which must be all that remains.
  const std::string blanks(4 << 20, ' ');
  EXPECT_EQ(parse("t.cresk", "@setup " + blanks + "\n").Error, "t.cresk:1: @setup requires a file path");
  EXPECT_EQ(parseOK("@setup " + blanks + "p" + blanks + "\n").Directives.at(0).Path, "p");
}

TEST(Parse, ManyCommands) {
  constexpr int kCount = 100000;
  std::string text = "@env N=1\n";
  for (int i = 0; i < kCount; ++i) text += "$ echo " + std::to_string(i) + "\n" + std::to_string(i) + "\n\n";
  CreskFile f = parseOK(text);
  ASSERT_EQ(f.Commands.size(), static_cast<size_t>(kCount));
  for (int i : {0, 1, kCount / 2, kCount - 1}) {
    const Command& c = f.Commands[static_cast<size_t>(i)];
    EXPECT_EQ(c.Line, 2 + 3 * i);
    EXPECT_EQ(c.Cmd, "echo " + std::to_string(i));
    EXPECT_EQ(c.Expected, Lines{std::to_string(i)});
  }
}

}  // namespace
}  // namespace cresk
