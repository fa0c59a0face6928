#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "match.h"
#include "naive_match.h"

namespace cresk {
namespace {

using Lines = LineList;
// Lines to build a list from, of static text or strings the test keeps.
using Texts = std::vector<std::string_view>;

Lines linesOf(const Texts& texts) { return Lines(texts.begin(), texts.end()); }

std::string show(const Lines& lines) {
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); ++i) {
    out += i ? ", \"" : "\"";
    out += lines[i];
    out += "\"";
  }
  return out + "]";
}

// ---- Line rule

TEST(MatchLine, AcceptsAndRejectsAsTabled) {
  struct Case {
    std::string pattern;
    std::vector<std::string> accepted;
    std::vector<std::string> rejected;
  };
  const Case cases[] = {
      {"a...b", {"ab", "a-b", "aXYZb"}, {"ba", "ab ", "a", "b", ""}},
      {"...x", {"x", "abcx"}, {"xa", ""}},
      {"x...", {"x", "xyz"}, {"ax", ""}},
      {"ab...ba", {"abba", "ab-ba"}, {"aba", "ab", "ba"}},
      {"....", {".", "a.", "..."}, {"", "a", ".a"}},
      {"......", {"", "x", "anything at all"}, {}},
      {"(1+1)... [ok]", {"(1+1) = 2 [ok]", "(1+1) [ok]"}, {"11 = 2 ok", "(11) = 2 [ok]"}},
      {"", {""}, {"x", " ", "   "}},
      {"...", {"", "x", "..."}, {}},
      {"a.b", {"a.b"}, {"axb", "ab"}},
      {"a..b", {"a..b"}, {"axxb", "ab"}},
      {"[x]*", {"[x]*"}, {"x", "[x]", "[x]]"}},
      {"a...b...c", {"abc", "a1b2c", "abbc", "acbc"}, {"ac", "acb", "bac"}},
      {"x...x...x", {"xxx", "x-x-x"}, {"xx", "x"}},
      {"...ab...ba...", {"abba", "ab-ba", "xabbay"}, {"aba", "baab"}},
      {"x...a...a...y", {"xaay", "x-a-a-y"}, {"xay", "xaya"}},
  };
  for (const Case& c : cases) {
    for (const std::string& a : c.accepted) {
      EXPECT_TRUE(matchLine(c.pattern, a)) << "pattern \"" << c.pattern << "\" line \"" << a << "\"";
    }
    for (const std::string& a : c.rejected) {
      EXPECT_FALSE(matchLine(c.pattern, a)) << "pattern \"" << c.pattern << "\" line \"" << a << "\"";
    }
  }
}

TEST(MatchLine, ComparesBytesWithNoNormalisation) {
  EXPECT_TRUE(matchLine("a...b", "a\rb"));  // a carriage return in a gap is just a byte
  EXPECT_FALSE(matchLine("ok", "ok\r"));
  EXPECT_FALSE(matchLine("ok\r", "ok"));
  EXPECT_FALSE(matchLine("ok", "ok "));
  EXPECT_FALSE(matchLine("OK", "ok"));
  EXPECT_FALSE(matchLine("A...", "a"));
  EXPECT_TRUE(matchLine("x...\r", "x y\r"));
  EXPECT_FALSE(matchLine("x...\r", "x y"));

  // Invalid UTF-8 and NUL bytes are ordinary bytes on either side.
  const std::string bad = "\xff\xfe\xc3";
  EXPECT_TRUE(matchLine(bad + "..." + bad, bad + "\x80" + bad));
  EXPECT_TRUE(matchLine("...", bad));
  EXPECT_FALSE(matchLine(bad + "...", "\xff"));
  const std::string nul("a\0b", 3);
  EXPECT_TRUE(matchLine(nul, nul));
  EXPECT_FALSE(matchLine(nul, "a"));
  EXPECT_TRUE(matchLine(std::string("a...\0", 5), std::string("axy\0", 4)));
}

TEST(MatchLine, AgreesWithBacktrackingOnEveryShortPair) {
  // Every pattern up to 7 bytes and every line up to 5 bytes over {a, b, .}.
  auto all = [](size_t maxLen) {
    std::vector<std::string> out{""};
    for (size_t from = 0; out.back().size() < maxLen;) {
      size_t to = out.size();
      for (size_t i = from; i < to; ++i) {
        for (char c : {'a', 'b', '.'}) out.push_back(out[i] + c);
      }
      from = to;
    }
    return out;
  };
  const std::vector<std::string> patterns = all(7);
  const std::vector<std::string> lines = all(5);
  int disagreements = 0;
  for (const std::string& p : patterns) {
    for (const std::string& a : lines) {
      if (matchLine(p, a) != naive::matchLine(p, a) && ++disagreements <= 10) {
        ADD_FAILURE() << "pattern \"" << p << "\" line \"" << a << "\": fast "
                      << matchLine(p, a);
      }
    }
  }
  EXPECT_EQ(disagreements, 0);
}

TEST(MatchLine, AgreesWithBacktrackingOnRandomLongerPairs) {
  // Patterns are drawn as tokens so that several gaps are common.
  std::mt19937 rng(20240611);
  auto randomText = [&](const std::vector<std::string>& tokens, size_t maxTokens) {
    std::string s;
    for (size_t n = rng() % (maxTokens + 1); n > 0; --n) s += tokens[rng() % tokens.size()];
    return s;
  };
  const std::vector<std::string> patternTokens{"a", "b", ".", "...", "...", "ab", "\r"};
  const std::vector<std::string> lineTokens{"a", "b", ".", "\r"};
  for (int i = 0; i < 50000; ++i) {
    std::string p = randomText(patternTokens, 8);
    std::string a = randomText(lineTokens, 10);
    ASSERT_EQ(matchLine(p, a), naive::matchLine(p, a)) << "pattern \"" << p << "\" line \"" << a << "\"";
  }
}

TEST(MatchLine, AgreesWithBacktrackingOnLongPieces) {
  // Middle pieces longer than 64 bytes, nearly periodic, in lines that hold
  // them whole, cut, or with one byte changed.
  std::mt19937 rng(99);
  auto periodic = [&](size_t len) {
    std::string unit = rng() % 2 ? "ab" : "aab";
    std::string s;
    while (s.size() < len) s += unit;
    s.resize(len);
    if (len > 0 && rng() % 2) s[rng() % len] = 'b';
    return s;
  };
  for (int i = 0; i < 300; ++i) {
    std::string piece = periodic(65 + rng() % 30);
    std::string p = "x..." + piece + "..." + piece.substr(0, 66) + "...y";
    std::string a = "x" + periodic(rng() % 120) + piece + periodic(rng() % 80) + "y";
    if (rng() % 2) a.insert(rng() % a.size(), piece.substr(0, 66));
    if (rng() % 3 == 0) a[1 + rng() % (a.size() - 2)] ^= 3;
    ASSERT_EQ(matchLine(p, a), naive::matchLine(p, a)) << "pattern \"" << p << "\" line \"" << a << "\"";
  }
}

TEST(MatchLine, HandlesMegabyteLines) {
  const std::string big(4 << 20, 'a');
  EXPECT_TRUE(matchLine("a...b", big + "b"));
  EXPECT_FALSE(matchLine("a...b", big));
  EXPECT_TRUE(matchLine(big, big));
  EXPECT_FALSE(matchLine(big, big + "a"));

  // A line full of dots as the pattern: 1 MiB of dots is a run of gaps and one
  // trailing piece of at most two dots.
  const std::string dots(1 << 20, '.');  // 349525 gaps and a final "."
  EXPECT_TRUE(matchLine(dots, "x."));
  EXPECT_FALSE(matchLine(dots, "x"));
  EXPECT_TRUE(matchLine(dots, dots));
  EXPECT_TRUE(matchLine("...", dots));

  // A long, periodic middle piece against a long line that almost holds it.
  const std::string run(100000, 'a');
  const std::string pattern = "x..." + run + "b...y";
  EXPECT_FALSE(matchLine(pattern, "x" + std::string(1 << 20, 'a') + "y"));
  EXPECT_TRUE(matchLine(pattern, "x" + std::string(1 << 20, 'a') + "b-y"));
}

// ---- Block rule

TEST(MatchOutput, AcceptsAndRejectsAsTabled) {
  struct Case {
    Lines expected;
    Lines actual;
    bool accepted;
  };
  const Case cases[] = {
      {{}, {}, true},
      {{}, {"x"}, false},
      {{"a"}, {}, false},
      {{"..."}, {}, true},
      {{"..."}, {"x", "y", "z"}, true},
      {{"...", "..."}, {}, true},
      {{"a", "..."}, {"a"}, true},
      {{"a", "..."}, {"a", "b", "c"}, true},
      {{"a", "..."}, {"b"}, false},
      {{"...", "z"}, {"x", "y", "z"}, true},
      {{"...", "z"}, {"z", "x"}, false},
      {{"a", "...", "c", "...", "e"}, {"a", "c", "c", "d", "e"}, true},
      {{"a", "b"}, {"a", "b", "b"}, false},
      // Later ones that the tables above leave out.
      {{"a", "b"}, {"a"}, false},
      {{"...", "a", "..."}, {"x", "a", "y"}, true},
      {{"...", "a", "..."}, {"x", "y"}, false},
      {{"...", "a", "...", "a"}, {"a"}, false},
      {{"...", "a", "...", "a"}, {"a", "a"}, true},
      {{"x...", "...", "...y"}, {"x1", "m", "n", "2y"}, true},
      {{"...", "....", "..."}, {"q"}, false},  // "...." is an ordinary line ending in a dot
      {{"...", "....", "..."}, {"q", "r.", "s"}, true},
      {{"a", "...", "b", "c"}, {"a", "b", "c", "b", "c"}, true},  // needs a longer skip
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchOutput(c.expected, c.actual), c.accepted)
        << "expected " << show(c.expected) << " actual " << show(c.actual);
  }
}

TEST(DoMatch, StartsFromAnyPosition) {
  const Lines e{"x", "...", "z"};
  const Lines a{"junk", "y", "z"};
  EXPECT_FALSE(doMatch(e, 0, a, 0));
  EXPECT_TRUE(doMatch(e, 1, a, 0));
  EXPECT_FALSE(doMatch(e, 1, a, 3));
  EXPECT_TRUE(doMatch(e, 2, a, 2));
  EXPECT_FALSE(doMatch(e, 2, a, 1));
  EXPECT_TRUE(doMatch(e, 3, a, 3));  // both at the end
  EXPECT_FALSE(doMatch(e, 3, a, 2));
  EXPECT_FALSE(doMatch(e, 2, a, 3));
  // Positions past the ends are rejected, not read.
  EXPECT_FALSE(doMatch(e, 4, a, 3));
  EXPECT_FALSE(doMatch(e, 1, a, 4));
}

// Small lists over lines chosen to meet each other in many ways.
Lines randomLines(std::mt19937& rng, const std::vector<std::string>& pool, size_t maxLen) {
  Texts out(rng() % (maxLen + 1));
  for (std::string_view& s : out) s = pool[rng() % pool.size()];
  return linesOf(out);
}

TEST(DoMatch, AgreesWithDepthFirstSearchOnRandomBlocks) {
  std::mt19937 rng(7);
  const std::vector<std::string> expPool{"a", "b", "...", "a...", "...b", "...", "", "ab"};
  const std::vector<std::string> actPool{"a", "b", "ab", "ba", "", "..."};
  for (int i = 0; i < 30000; ++i) {
    Lines e = randomLines(rng, expPool, 6);
    Lines a = randomLines(rng, actPool, 6);
    size_t ei = rng() % (e.size() + 1);
    size_t ai = rng() % (a.size() + 1);
    ASSERT_EQ(matchOutput(e, a), naive::doMatch(e, 0, a, 0))
        << "expected " << show(e) << " actual " << show(a);
    ASSERT_EQ(doMatch(e, ei, a, ai), naive::doMatch(e, ei, a, ai))
        << "expected " << show(e) << " from " << ei << " actual " << show(a) << " from " << ai;
  }
}

TEST(DoMatch, DecidesManyEllipsesAgainstManyLines) {
  // 50 ellipsis lines, each followed by a line that every actual line meets,
  // then a last line that none meets: a search that tries each skip in turn
  // would never finish.
  const Lines actual = linesOf(Texts(10000, "a"));
  Texts impossible;
  for (int i = 0; i < 50; ++i) {
    impossible.push_back("...");
    impossible.push_back("a");
  }
  const Texts possible = impossible;
  impossible.push_back("b");
  EXPECT_FALSE(matchOutput(linesOf(impossible), actual));
  EXPECT_TRUE(matchOutput(linesOf(possible), actual));

  // The same with an ellipsis after the impossible line, so the end of the
  // list does not pin it to one position.
  impossible.push_back("...");
  EXPECT_FALSE(matchOutput(linesOf(impossible), actual));

  // Every pair of ordinary lines meets, but there are more of them than lines.
  Texts tooMany;
  for (int i = 0; i < 50; ++i) {
    tooMany.push_back("...");
    for (int j = 0; j < 201; ++j) tooMany.push_back("...");
    tooMany.push_back("a...");
  }
  EXPECT_TRUE(matchOutput(linesOf(tooMany), actual));
  for (int i = 0; i < 10000; ++i) tooMany.push_back("...a");
  EXPECT_FALSE(matchOutput(linesOf(tooMany), actual));
}

TEST(DoMatch, HandlesAMillionExpectedLines) {
  const size_t n = 1000000;
  std::vector<std::string> numbers(n);
  for (size_t i = 0; i < n; ++i) numbers[i] = std::to_string(i);
  Texts expected(numbers.begin(), numbers.end());
  Texts actual = expected;
  EXPECT_TRUE(matchOutput(linesOf(expected), linesOf(actual)));

  actual.back() = "different";
  EXPECT_FALSE(matchOutput(linesOf(expected), linesOf(actual)));
  actual.back() = expected.back();

  expected[n / 2] = "...";
  EXPECT_TRUE(matchOutput(linesOf(expected), linesOf(actual)));
  actual.insert(actual.begin() + n / 2, 3, "extra");
  EXPECT_TRUE(matchOutput(linesOf(expected), linesOf(actual)));

  const Lines ellipses = linesOf(Texts(n, "..."));
  EXPECT_TRUE(matchOutput(ellipses, linesOf(actual)));
  EXPECT_TRUE(matchOutput(ellipses, {}));
}

}  // namespace
}  // namespace cresk
