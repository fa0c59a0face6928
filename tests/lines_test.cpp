#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lines.h"
#include "test_support.h"

namespace cresk {
namespace {

using Texts = std::vector<std::string>;
using testing_support::textsOf;

// Every form of the index must read the same lines: grouped 16-bit distances
// for short lines; 32-bit starts once a group of lines spans more than
// 16 bits; 64-bit starts, which only texts of 4 GiB and more take otherwise,
// forced here by a limit below the text's size.
TEST(LineList, SplitsAtEachNewlineInEveryForm) {
  const std::string longLine(70000, 'x');
  struct Case {
    std::string text;
    Texts lines;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"\n", {"", ""}},
      {"\n\n", {"", "", ""}},
      {"one\ntwo", {"one", "two"}},
      {"a\n\nb\n", {"a", "", "b", ""}},
      {"cr\r\nlf\n", {"cr\r", "lf", ""}},
      {std::string("n\0l\nx", 5), {std::string("n\0l", 3), "x"}},
      {"a\n" + longLine + "\nb", {"a", longLine, "b"}},
      {longLine, {longLine}},
  };
  for (const Case& c : cases) {
    const LineList lines = LineList::split(nullptr, c.text);
    const bool groupable = c.text.size() < 65535;
    EXPECT_EQ(lines.offsetBytes(), groupable ? 2 : 4) << c.text.size();
    EXPECT_EQ(textsOf(lines), c.lines) << c.text;
    EXPECT_EQ(lines.size(), c.lines.size()) << c.text;
    EXPECT_EQ(lines.joined(), c.text);

    const LineList wide = LineList::split(nullptr, c.text, 0);
    EXPECT_EQ(wide.offsetBytes(), c.text.empty() ? 2 : 8) << c.text;
    EXPECT_EQ(textsOf(wide), c.lines) << c.text;
    EXPECT_EQ(wide, lines) << c.text;
    EXPECT_EQ(wide.joined(), c.text);
  }

  // The limit is the largest text that stays narrow.
  const std::string text = "ab\ncd";
  EXPECT_EQ(LineList::split(nullptr, text, text.size()).offsetBytes(), 2);
  EXPECT_EQ(LineList::split(nullptr, text, text.size() - 1).offsetBytes(), 8);
}

// A text that leaves the grouped form midway: many short lines, groups of
// them that reach past 16 bits, and short lines again.
TEST(LineList, LeavesTheGroupedFormMidwayWithoutLosingALine) {
  Texts want;
  for (int i = 0; i < 1000; ++i) want.push_back(std::to_string(i));
  want.push_back(std::string(40000, 'y'));
  want.push_back(std::string(40000, 'z'));
  for (int i = 0; i < 1000; ++i) want.push_back(std::string(i % 7, 'w'));
  std::string text;
  for (size_t i = 0; i < want.size(); ++i) (text += i ? "\n" : "") += want[i];
  const LineList lines = LineList::split(nullptr, text);
  EXPECT_EQ(lines.offsetBytes(), 4);
  EXPECT_EQ(textsOf(lines), want);
  // A list built line by line changes form when it reaches the long lines.
  const LineList copied(want.begin(), want.end());
  EXPECT_EQ(copied.offsetBytes(), 4);
  EXPECT_EQ(copied, lines);
}

// Counting and splitting read eight bytes at a time: bytes that differ from
// a newline in one bit, and newlines at every place within a word, are where
// a word-wide test would go wrong.
TEST(LineList, CountsAndSplitsAsAPlainScanDoesOnNearMisses) {
  std::mt19937 rng(11);
  const char pool[] = {'\n', '\x0b', '\x8a', '\x09', '\0', 'a', '\xff'};
  for (int i = 0; i < 5000; ++i) {
    std::string text(rng() % 40, ' ');
    for (char& c : text) c = pool[rng() % sizeof pool];
    const size_t from = text.empty() ? 0 : rng() % text.size();
    const std::string_view view = std::string_view(text).substr(from);
    Texts plain(1);
    for (char c : view) {
      if (c == '\n') {
        plain.emplace_back();
      } else {
        plain.back() += c;
      }
    }
    ASSERT_EQ(countNewlines(view), plain.size() - 1) << i;
    ASSERT_EQ(textsOf(LineList::split(nullptr, view)), plain) << i;
    ASSERT_EQ(textsOf(LineList::split(nullptr, view, 0)), plain) << i;
  }
}

// A list built from the pieces of its text as they arrive, of any sizes,
// holds the lines that splitting the whole text gives: across the pieces'
// seams and the 64-byte blocks the scan reads, through a line too long for
// the grouped form that comes in the middle of a piece, and past a limit
// for 32-bit starts that the text crosses midway.
TEST(LineList, GrowsPieceByPieceIntoTheLinesOfTheWholeText) {
  std::mt19937 rng(5);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += std::to_string(i) + (i % 97 == 0 ? "\n\n" : "\n");
  text += std::string(70000, 'y') + "\n";
  for (int i = 0; i < 2000; ++i) text += std::string(i % 13, '\x8a') + "\n";
  text += "no newline at the end";
  const Texts want = textsOf(LineList::split(nullptr, text));
  for (const uint64_t limit : {LineList::kNarrowLimit, uint64_t{0}, uint64_t{text.size() / 2}}) {
    for (const size_t most : {size_t{1}, size_t{7}, size_t{64}, size_t{4096}, size_t{100000}}) {
      LineList lines = LineList::growing();
      size_t newlines = 0;
      for (size_t at = 0; at < text.size();) {
        const size_t n = std::min(text.size() - at, 1 + rng() % most);
        newlines += lines.addLinesIn(std::string_view(text).substr(at, n), at, limit);
        at += n;
      }
      lines.close(text.size(), limit);
      lines.attach(nullptr, text.data());
      ASSERT_EQ(newlines, countNewlines(text)) << limit << " " << most;
      ASSERT_EQ(textsOf(lines), want) << limit << " " << most;
    }
  }
}

TEST(LineList, DropsLinesFromTheEndInEveryForm) {
  const std::string longLine(70000, 'l');
  struct Case {
    std::string first;
    uint64_t limit;
    int offsetBytes;
  };
  const Case cases[] = {
      {"a", LineList::kNarrowLimit, 2},
      {longLine, LineList::kNarrowLimit, 4},
      {"a", 0, 8},
  };
  for (const Case& c : cases) {
    const std::string text = c.first + "\nbb\n\nccc";
    LineList lines = LineList::split(nullptr, text, c.limit);
    ASSERT_EQ(lines.offsetBytes(), c.offsetBytes);
    lines.pop_back();
    EXPECT_EQ(textsOf(lines), (Texts{c.first, "bb", ""})) << c.offsetBytes;
    EXPECT_EQ(lines.joined(), c.first + "\nbb\n") << c.offsetBytes;
    EXPECT_EQ(lines.back(), "");
    lines.truncate(5);  // more than there are: nothing changes
    EXPECT_EQ(lines.size(), 3u);
    lines.truncate(1);
    EXPECT_EQ(textsOf(lines), Texts{c.first}) << c.offsetBytes;
    lines.pop_back();
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(lines, LineList{});
  }
  // Dropping lines across groups of the grouped form.
  std::string many;
  for (int i = 0; i < 300; ++i) many += std::to_string(i) + "\n";
  LineList lines = LineList::split(nullptr, many);
  lines.truncate(130);
  ASSERT_EQ(lines.size(), 130u);
  EXPECT_EQ(lines.back(), "129");
  lines.truncate(64);
  EXPECT_EQ(lines.back(), "63");
  lines.truncate(65);  // more than there are
  EXPECT_EQ(lines.size(), 64u);
}

TEST(LineList, CopiesOfOtherStringsAreItsOwn) {
  Texts source = {"x", "", "a...b", std::string("\0", 1), "tail"};
  LineList lines(source.begin(), source.end());
  for (std::string& s : source) s.assign(s.size(), '#');  // the list holds copies
  EXPECT_EQ(textsOf(lines), (Texts{"x", "", "a...b", std::string("\0", 1), "tail"}));
  EXPECT_EQ(lines, (LineList{"x", "", "a...b", std::string_view("\0", 1), "tail"}));
  EXPECT_NE(lines, (LineList{"x", "", "a...b", std::string_view("\0", 1)}));
  EXPECT_NE(lines, (LineList{"x", "", "a..b", std::string_view("\0", 1), "tail"}));
  EXPECT_TRUE(LineList(source.begin(), source.begin()).empty());
  EXPECT_EQ(lines.joined(), std::string("x\n\na...b\n\0\ntail", 15));
  EXPECT_EQ(LineList{}.joined(), "");
}

TEST(LineList, KeepsItsTextAliveInEveryCopy) {
  auto text = std::make_shared<const std::string>("first\nsecond");
  const std::weak_ptr<const std::string> watch = text;
  LineList copy;
  {
    const LineList lines = LineList::split(text, *text);
    text.reset();
    copy = lines;
  }
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(textsOf(copy), (Texts{"first", "second"}));
  copy = LineList{};
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace cresk
