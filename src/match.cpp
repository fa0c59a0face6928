#include "match.h"

#include <algorithm>
#include <utility>

#include "posix/interrupt_note.h"

namespace cresk {
namespace {

constexpr std::string_view kEllipsis = "...";

// How many line comparisons a long match or diff makes between two looks at
// the interrupt note: a few hundred microseconds' worth at most.
constexpr size_t kComparisonsPerLook = 4096;

// First position of `needle` in `hay` at or after `from`, or npos. Short
// needles use the library search (bounded work per position); long ones use
// Knuth-Morris-Pratt, which stays linear where a naive search of a long
// periodic piece in a megabyte line would turn quadratic.
size_t findFrom(std::string_view hay, std::string_view needle, size_t from) {
  constexpr size_t kShortNeedle = 64;
  if (needle.size() <= kShortNeedle) return hay.find(needle, from);
  if (from > hay.size() || hay.size() - from < needle.size()) return std::string_view::npos;

  std::vector<size_t> border(needle.size(), 0);
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  for (size_t i = from, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = border[k - 1];
    if (hay[i] == needle[k]) ++k;
    if (k == needle.size()) return i + 1 - needle.size();
  }
  return std::string_view::npos;
}

// The set of actual positions that the block search can stand on before one
// expected line. After an ellipsis line it is every position from `lo` to the
// end, kept as that bound instead of a list; otherwise an ascending list.
struct Positions {
  bool isRange = false;
  size_t lo = 0;
  std::vector<size_t> list;
};

}  // namespace

bool isEllipsisLine(std::string_view line) { return line == kEllipsis; }

// The pattern's pieces are the texts between its "..." occurrences, found
// left to right without overlap ("...." is "" and "."). The actual line must
// begin with the first piece, end with the last and hold the middle ones in
// order between them.
bool matchLine(std::string_view pattern, std::string_view actual) {
  const size_t firstAt = pattern.find(kEllipsis);
  if (firstAt == std::string_view::npos) return pattern == actual;

  size_t lastStart = firstAt + kEllipsis.size();
  for (size_t at; (at = pattern.find(kEllipsis, lastStart)) != std::string_view::npos;) {
    lastStart = at + kEllipsis.size();
  }
  std::string_view first = pattern.substr(0, firstAt);
  std::string_view last = pattern.substr(lastStart);
  if (actual.size() < first.size() + last.size()) return false;
  if (!actual.starts_with(first) || !actual.ends_with(last)) return false;

  // Taking each middle piece leftmost leaves the most room for the rest.
  std::string_view between = actual.substr(first.size(), actual.size() - first.size() - last.size());
  size_t pos = 0;
  for (size_t start = firstAt + kEllipsis.size(); start < lastStart;) {
    size_t at = pattern.find(kEllipsis, start);
    std::string_view piece = pattern.substr(start, at - start);
    size_t found = findFrom(between, piece, pos);
    if (found == std::string_view::npos) return false;
    pos = found + piece.size();
    start = at + kEllipsis.size();
  }
  return true;
}

// Walks the expected lines once, carrying every actual position that some
// alignment can reach. That answers the same yes or no as trying each skip of
// each ellipsis line in turn, in at most (expected x actual) line comparisons
// and without recursion.
namespace {

Judgement judgeFrom(const LineList& expected, size_t ei, const LineList& actual, size_t ai) {
  constexpr Judgement kNo = Judgement::Rejected;
  const size_t m = actual.size();
  if (ei > expected.size() || ai > m) return kNo;

  // Lines still to be tied to one actual line each, and ellipsis lines still
  // to come: a position that leaves too few (or, with no ellipsis left, not
  // exactly enough) actual lines can never finish.
  size_t ordinaryLeft = 0;
  size_t ellipsesLeft = 0;
  for (size_t k = ei; k < expected.size(); ++k) {
    if (isEllipsisLine(expected[k])) {
      ++ellipsesLeft;
    } else {
      ++ordinaryLeft;
    }
  }
  if (ordinaryLeft > m - ai) return kNo;
  if (ellipsesLeft == 0) {
    // Each expected line has just one actual line it can stand on.
    if (ordinaryLeft != m - ai) return kNo;
    for (size_t k = 0; k < ordinaryLeft; ++k) {
      if (!matchLine(expected[ei + k], actual[ai + k])) return kNo;
    }
    return Judgement::Accepted;
  }

  Positions now;
  now.list.push_back(ai);
  std::vector<size_t> next;

  for (size_t k = ei; k < expected.size(); ++k) {
    const std::string_view line = expected[k];
    if (isEllipsisLine(line)) {
      --ellipsesLeft;
      if (!now.isRange) {
        now.isRange = true;
        now.lo = now.list.front();
        now.list.clear();
      }
      continue;
    }

    // Viable positions j for this line satisfy lo <= j <= hi.
    size_t hi = m - ordinaryLeft;
    size_t lo = ellipsesLeft == 0 ? hi : 0;
    --ordinaryLeft;

    next.clear();
    auto tryAt = [&](size_t j) {
      if (j >= lo && j <= hi && matchLine(line, actual[j])) next.push_back(j + 1);
    };
    // In pieces of kComparisonsPerLook, with a look at the note between
    // two, so the comparisons themselves carry no extra work.
    if (now.isRange) {
      for (size_t j = std::max(now.lo, lo); j <= hi;) {
        const size_t end = std::min(hi, j + (kComparisonsPerLook - 1));
        for (; j <= end; ++j) tryAt(j);
        if (j <= hi && interruptPending()) return Judgement::Interrupted;
      }
    } else {
      for (size_t at = 0; at < now.list.size();) {
        const size_t end = std::min(now.list.size(), at + kComparisonsPerLook);
        for (; at < end; ++at) tryAt(now.list[at]);
        if (at < now.list.size() && interruptPending()) return Judgement::Interrupted;
      }
    }
    if (interruptPending()) return Judgement::Interrupted;
    if (next.empty()) return kNo;
    now.isRange = false;
    std::swap(now.list, next);
  }

  // A trailing ellipsis line absorbs the rest.
  if (now.isRange || (!now.list.empty() && now.list.back() == m)) return Judgement::Accepted;
  return kNo;
}

}  // namespace

bool doMatch(const LineList& expected, size_t ei, const LineList& actual, size_t ai) {
  return judgeFrom(expected, ei, actual, ai) == Judgement::Accepted;
}

Judgement judgeOutput(const LineList& expected, const LineList& actual) {
  return judgeFrom(expected, 0, actual, 0);
}

bool matchOutput(const LineList& expected, const LineList& actual) {
  return judgeOutput(expected, actual) == Judgement::Accepted;
}

void forEachDiffLineIn(const LineList& expected, size_t e0, size_t e1, const LineList& actual,
                       size_t a0, size_t a1,
                       const std::function<void(const DiffLine&, size_t expectedAt)>& visit) {
  size_t ei = e0;
  size_t ai = a0;
  auto emit = [&](std::string_view kind, std::string_view text) { visit(DiffLine{kind, text}, ei); };
  // Steps left before the next look at the interrupt note.
  size_t unlooked = kComparisonsPerLook;
  auto stop = [&unlooked] {
    if (--unlooked != 0) return false;
    unlooked = kComparisonsPerLook;
    return interruptPending();
  };

  while (ei < e1 || ai < a1) {
    if (stop()) return;
    if (ei < e1 && isEllipsisLine(expected[ei])) {
      emit("context", kEllipsis);
      if (ei + 1 < e1) {
        // Absorb up to the first line the next expected line accepts; that
        // line is left for the next step to pair.
        const std::string_view nextExp = expected[ei + 1];
        while (ai < a1 && !matchLine(nextExp, actual[ai])) {
          if (stop()) return;
          emit("context", actual[ai]);
          ++ai;
        }
        ++ei;
        continue;
      }
      for (; ai < a1; ++ai) {
        if (stop()) return;
        emit("context", actual[ai]);
      }
      return;
    }
    if (ei < e1 && ai < a1) {
      if (matchLine(expected[ei], actual[ai])) {
        emit("equal", actual[ai]);
      } else {
        emit("expected", expected[ei]);
        emit("actual", actual[ai]);
      }
      ++ei;
      ++ai;
    } else if (ei < e1) {
      emit("expected", expected[ei]);
      ++ei;
    } else {
      emit("actual", actual[ai]);
      ++ai;
    }
  }
}

void forEachDiffLine(const LineList& expected, const LineList& actual,
                     const std::function<void(const DiffLine&)>& visit) {
  forEachDiffLineIn(expected, 0, expected.size(), actual, 0, actual.size(),
                    [&visit](const DiffLine& d, size_t) { visit(d); });
}

std::vector<DiffLine> diff(const LineList& expected, const LineList& actual) {
  std::vector<DiffLine> result;
  // Each step uses up a line of one side at least and emits at most one
  // line per line used, so this is enough and the list is never moved.
  result.reserve(expected.size() + actual.size());
  forEachDiffLine(expected, actual, [&](const DiffLine& d) { result.push_back(d); });
  return result;
}

}  // namespace cresk
