// The line and block rules written the slow, obvious way, for the unit tests
// and the fuzzer to check the fast matcher against: a backtracking matcher
// for one line and a depth-first search over a block. Both are exponential
// and recurse once per byte or line: keep their inputs small.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cresk::naive {

/// A pattern as a sequence of literal bytes and gaps; "..." occurrences are
/// taken left to right without overlap.
struct Token {
  bool gap;
  char byte;
};

/// The tokens of `pattern`.
inline std::vector<Token> tokenize(std::string_view pattern) {
  std::vector<Token> tokens;
  for (size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i, 3) == "...") {
      tokens.push_back({true, 0});
      i += 3;
    } else {
      tokens.push_back({false, pattern[i]});
      ++i;
    }
  }
  return tokens;
}

/// Backtracking: a gap tries every length, shortest first.
inline bool matchTokens(const std::vector<Token>& t, size_t ti, std::string_view s, size_t si) {
  if (ti == t.size()) return si == s.size();
  if (t[ti].gap) {
    for (size_t k = si; k <= s.size(); ++k) {
      if (matchTokens(t, ti + 1, s, k)) return true;
    }
    return false;
  }
  return si < s.size() && s[si] == t[ti].byte && matchTokens(t, ti + 1, s, si + 1);
}

/// The line rule: `actual` matches `pattern`.
inline bool matchLine(std::string_view pattern, std::string_view actual) {
  return matchTokens(tokenize(pattern), 0, actual, 0);
}

/// The block rule from expected line `ei` and actual line `ai` on, as a
/// plain depth-first search, one recursion per line.
template <class Lines>
bool doMatch(const Lines& e, size_t ei, const Lines& a, size_t ai) {
  if (ei == e.size()) return ai == a.size();
  if (e[ei] == "...") {
    for (size_t skip = 0; skip <= a.size() - ai; ++skip) {
      if (doMatch(e, ei + 1, a, ai + skip)) return true;
    }
    return false;
  }
  if (ai == a.size()) return false;
  return matchLine(e[ei], a[ai]) && doMatch(e, ei + 1, a, ai + 1);
}

}  // namespace cresk::naive
