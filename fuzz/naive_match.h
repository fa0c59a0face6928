// The block and line rules written the slow, obvious way: a backtracking
// matcher for one line and a depth-first search over a block. The fast rules
// must agree with them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cresk::fuzz {

inline std::vector<std::string_view> splitAtEllipses(std::string_view s) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = s.find("...", start);
    if (at == std::string_view::npos) break;
    pieces.push_back(s.substr(start, at - start));
    start = at + 3;
  }
  pieces.push_back(s.substr(start));
  return pieces;
}

// Tries every placement of piece k at or after `from`.
inline bool placePieces(const std::vector<std::string_view>& pieces, size_t k,
                        std::string_view actual, size_t from) {
  if (k == pieces.size()) return from == actual.size();
  if (k == 0) {
    return actual.substr(0, pieces[0].size()) == pieces[0] &&
           placePieces(pieces, 1, actual, pieces[0].size());
  }
  for (size_t at = from; at + pieces[k].size() <= actual.size(); ++at) {
    if (actual.substr(at, pieces[k].size()) != pieces[k]) continue;
    size_t end = at + pieces[k].size();
    if (k + 1 == pieces.size() && end != actual.size()) continue;
    if (placePieces(pieces, k + 1, actual, end)) return true;
  }
  return false;
}

inline bool naiveMatchLine(std::string_view pattern, std::string_view actual) {
  if (pattern.find("...") == std::string_view::npos) return pattern == actual;
  std::vector<std::string_view> pieces = splitAtEllipses(pattern);
  if (pieces[0].size() > actual.size()) return false;
  return placePieces(pieces, 0, actual, 0);
}

inline bool naiveDoMatch(const std::vector<std::string>& e, size_t ei,
                         const std::vector<std::string>& a, size_t ai) {
  if (ei == e.size()) return ai == a.size();
  if (e[ei] == "...") {
    for (size_t skip = 0; ai + skip <= a.size(); ++skip) {
      if (naiveDoMatch(e, ei + 1, a, ai + skip)) return true;
    }
    return false;
  }
  if (ai == a.size()) return false;
  return naiveMatchLine(e[ei], a[ai]) && naiveDoMatch(e, ei + 1, a, ai + 1);
}

}  // namespace cresk::fuzz
