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

// Both offset widths must read the same lines; a limit below the text's size
// forces the 64-bit index that only texts of 4 GiB and more take otherwise.
TEST(LineList, SplitsAtEachNewlineWithEitherOffsetWidth) {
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
  };
  for (const Case& c : cases) {
    const LineList narrow = LineList::split(nullptr, c.text);
    EXPECT_FALSE(narrow.wide()) << c.text;
    EXPECT_EQ(textsOf(narrow), c.lines) << c.text;
    EXPECT_EQ(narrow.size(), c.lines.size()) << c.text;

    const LineList wide = LineList::split(nullptr, c.text, 0);
    EXPECT_EQ(wide.wide(), !c.text.empty()) << c.text;
    EXPECT_EQ(textsOf(wide), c.lines) << c.text;
    EXPECT_EQ(wide, narrow) << c.text;
  }

  // The limit is the largest text that stays narrow.
  const std::string text = "ab\ncd";
  EXPECT_FALSE(LineList::split(nullptr, text, text.size()).wide());
  EXPECT_TRUE(LineList::split(nullptr, text, text.size() - 1).wide());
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

TEST(LineList, DropsLinesFromTheEndInEitherWidth) {
  const std::string text = "a\nbb\n\nccc";
  for (uint64_t limit : {LineList::kNarrowLimit, uint64_t{0}}) {
    LineList lines = LineList::split(nullptr, text, limit);
    lines.pop_back();
    EXPECT_EQ(textsOf(lines), (Texts{"a", "bb", ""})) << limit;
    EXPECT_EQ(lines.back(), "");
    lines.truncate(5);  // more than there are: nothing changes
    EXPECT_EQ(lines.size(), 3u);
    lines.truncate(1);
    EXPECT_EQ(textsOf(lines), Texts{"a"}) << limit;
    lines.pop_back();
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(lines, LineList{});
  }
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
