#include "cli/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace cresk::cli {
namespace {

using std::string_literals::operator""s;

TEST(QuoteUtf8, EscapesWhatWouldHideOrBreakTheText) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"'single'", R"("'single'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01\x1b\x1f\x7f", R"("\x01\x1b\x1f\x7f")"},
      {"nul\0byte"s, R"("nul\x00byte")"},
      // Printable characters beyond ASCII stay as they are.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // U+FFFD written out is printable
      // Characters that print nothing visible, or are not assigned.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xcd\xb8", R"("\u0378")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Bytes that are not UTF-8, one escape per byte.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc3(", R"("\xc3(")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
      {"\xe2\x82", R"("\xe2\x82")"},                  // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(quoteUtf8(c.in), c.want) << c.want;
}

TEST(QuoteChar, QuotesOneCodePointInSingleQuotes) {
  struct Case {
    char32_t in;
    std::string want;
  };
  // Only the single quote is escaped here, not the double one. The last two values are a surrogate
  // and one past U+10FFFF, which have no UTF-8 form, so U+FFFD (ef bf bd) stands in.
  const Case cases[] = {
      {U'x', "'x'"},
      {U'\'', R"('\'')"},
      {U'"', R"('"')"},
      {U'\\', R"('\\')"},
      {U'\n', R"('\n')"},
      {0x01, R"('\x01')"},
      {0x7f, R"('\x7f')"},
      {0xe9, "'\xc3\xa9'"},
      {0x85, R"('\u0085')"},
      {0x1f600, "'\xf0\x9f\x98\x80'"},
      {0xd800, "'\xef\xbf\xbd'"},
      {0x110000, "'\xef\xbf\xbd'"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteChar(c.in), c.want) << c.want;
}

TEST(QuoteFirstChar, NamesTheCharacterTypedOrItsFirstByte) {
  struct Case {
    std::string in, want;
  };
  // A sequence that does not decode gives up its first byte alone: c3 before "v" is named as \xc3,
  // and the surrogate ed a0 80 as \xed.
  const Case cases[] = {
      {"x", "'x'"},
      {"xy", "'x'"},
      {"\xc3\xa9", "'\xc3\xa9'"},
      {"\xc3\xa9v", "'\xc3\xa9'"},
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},
      {"\xc3", R"('\xc3')"},
      {"\xc3v", R"('\xc3')"},
      {"\xff", R"('\xff')"},
      {"\xed\xa0\x80", R"('\xed')"},
      {"\n", R"('\n')"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteFirstChar(c.in), c.want) << c.want;
}

TEST(Backquote, UsesBackquotesOnlyWhenTheTextNeedsNoEscape) {
  struct Case {
    std::string in, want;
  };
  // A tab stays raw between backquotes, though quoteUtf8 escapes it. A backquote in the text would
  // end the quoting early, so that text goes in double quotes.
  const Case cases[] = {
      {"zzz", "`zzz`"},
      {"", "``"},
      {"a b\tc", "`a b\tc`"},
      {"caf\xc3\xa9", "`caf\xc3\xa9`"},
      {"a`b", "\"a`b\""},
      {"a\nb", R"("a\nb")"},
      {"\x7f", R"("\x7f")"},
      {"\xff", R"("\xff")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
  };
  for (const Case& c : cases) EXPECT_EQ(backquote(c.in), c.want) << c.want;
}

// Neighbours on both sides of an edge catch a range that is off by one: 0xac and 0xae print, 0xad
// between them does not.
TEST(IsPrintable, FollowsTheCategoriesAtRangeEdges) {
  EXPECT_TRUE(isPrintable(U' '));
  EXPECT_TRUE(isPrintable(U'~'));
  EXPECT_FALSE(isPrintable(0x7f));
  EXPECT_FALSE(isPrintable(0x9f));
  EXPECT_FALSE(isPrintable(0xa0));
  EXPECT_TRUE(isPrintable(0xa1));
  EXPECT_TRUE(isPrintable(0xac));
  EXPECT_FALSE(isPrintable(0xad));
  EXPECT_TRUE(isPrintable(0xae));
  EXPECT_TRUE(isPrintable(0x4e00));    // CJK ideograph, inside a large range
  EXPECT_FALSE(isPrintable(0x2028));   // line separator
  EXPECT_FALSE(isPrintable(0x3000));   // ideographic space
  // Fails with category tables older than that version.
  EXPECT_TRUE(isPrintable(0x31350));   // CJK extension H, new in Unicode 15.0
  EXPECT_FALSE(isPrintable(0xf0000));  // private use
  EXPECT_FALSE(isPrintable(0x10ffff));
}

}  // namespace
}  // namespace cresk::cli
