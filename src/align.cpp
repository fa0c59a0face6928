#include "align.h"

#include <cstdint>
#include <deque>
#include <vector>

#include "match.h"

namespace cresk {
namespace {

// The most cells the search keeps a step for: 16 MiB, a byte each. The
// middle of a block with one changed line in it is one cell.
constexpr size_t kMostCells = size_t{16} << 20;

// How the search reached a cell (r, c), r expected and c actual lines in.
enum Step : uint8_t {
  kUp,        // expected line r-1 left unpaired, or an ellipsis line ended
  kLeft,      // actual line c-1 left unpaired, or absorbed by an ellipsis line r-1
  kDiagonal,  // the two paired
};

// The fewest unpaired lines for expected [e0, e1) against actual [a0, a1):
// row by row, each cell from its upper, left and upper-left neighbours,
// where an ellipsis line absorbs an actual line at no cost; then back from
// the last cell along the steps taken. Ties prefer a pair, then an actual
// line, so that a changed line shows as the expected line then the actual.
void alignMiddle(const LineList& expected, size_t e0, size_t e1, const LineList& actual,
                 size_t a0, size_t a1, const std::function<void(const AlignedLine&)>& visit) {
  const size_t rows = e1 - e0;
  const size_t cols = a1 - a0;
  const size_t width = cols + 1;
  std::vector<uint8_t> steps((rows + 1) * width);
  std::vector<size_t> above(width);
  std::vector<size_t> row(width);
  for (size_t c = 0; c < width; ++c) {
    above[c] = c;
    steps[c] = kLeft;
  }
  for (size_t r = 1; r <= rows; ++r) {
    const std::string_view line = expected[e0 + r - 1];
    const bool ellipsis = isEllipsisLine(line);
    const size_t cost = ellipsis ? 0 : 1;
    uint8_t* at = &steps[r * width];
    row[0] = above[0] + cost;
    at[0] = kUp;
    for (size_t c = 1; c < width; ++c) {
      size_t best = row[c - 1] + cost;
      uint8_t step = kLeft;
      if (above[c] + cost < best) {
        best = above[c] + cost;
        step = kUp;
      }
      if (!ellipsis && above[c - 1] <= best && matchLine(line, actual[a0 + c - 1])) {
        best = above[c - 1];
        step = kDiagonal;
      }
      row[c] = best;
      at[c] = step;
    }
    above.swap(row);
  }

  std::vector<uint8_t> path;
  path.reserve(rows + cols);
  for (size_t r = rows, c = cols; r > 0 || c > 0;) {
    const uint8_t step = steps[r * width + c];
    path.push_back(step);
    if (step != kLeft) --r;
    if (step != kUp) --c;
  }
  size_t r = 0;
  size_t c = 0;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const size_t e = e0 + r;  // the expected line this step stands at
    switch (*it) {
      case kDiagonal:
        visit({"equal", actual[a0 + c], e});
        ++r;
        ++c;
        break;
      case kUp:
        visit({isEllipsisLine(expected[e]) ? "context" : "expected", expected[e], e});
        ++r;
        break;
      default:
        // After an ellipsis line, an actual line is one it absorbs.
        if (r > 0 && isEllipsisLine(expected[e - 1])) {
          visit({"context", actual[a0 + c], e - 1});
        } else {
          visit({"actual", actual[a0 + c], e});
        }
        ++c;
        break;
    }
  }
}

}  // namespace

void forEachAlignedLine(const LineList& expected, const LineList& actual,
                        const std::function<void(const AlignedLine&)>& visit) {
  // Pairing the first lines when they agree never costs a pair, and nor
  // does pairing the last: only what lies between needs the search.
  size_t e0 = 0;
  size_t a0 = 0;
  auto pairs = [&](size_t e, size_t a) {
    return !isEllipsisLine(expected[e]) && matchLine(expected[e], actual[a]);
  };
  while (e0 < expected.size() && a0 < actual.size() && pairs(e0, a0)) {
    ++e0;
    ++a0;
  }
  size_t e1 = expected.size();
  size_t a1 = actual.size();
  while (e1 > e0 && a1 > a0 && pairs(e1 - 1, a1 - 1)) {
    --e1;
    --a1;
  }

  for (size_t k = 0; k < e0; ++k) visit({"equal", actual[k], k});
  if (e1 - e0 + 1 <= kMostCells / (a1 - a0 + 1)) {
    alignMiddle(expected, e0, e1, actual, a0, a1, visit);
  } else {
    forEachDiffLineIn(expected, e0, e1, actual, a0, a1, [&visit](const DiffLine& d, size_t e) {
      visit({d.Kind, d.Text, e});
    });
  }
  for (size_t k = 0; e1 + k < expected.size(); ++k) visit({"equal", actual[a1 + k], e1 + k});
}

void forEachHunkLine(const LineList& expected, const LineList& actual, size_t context,
                     const std::function<void(const AlignedLine&, bool startsHunk)>& visit) {
  // Steps that may yet lead a difference, at most `context` of them.
  std::deque<AlignedLine> held;
  size_t trailing = 0;  // steps still to show after the last difference
  bool open = false;    // whether the next difference continues a hunk
  forEachAlignedLine(expected, actual, [&](const AlignedLine& l) {
    if (l.Kind != "expected" && l.Kind != "actual") {
      if (trailing > 0) {
        visit(l, false);
        --trailing;
        return;
      }
      held.push_back(l);
      if (held.size() > context) {
        held.pop_front();
        open = false;  // a step between the two differences goes unshown
      }
      return;
    }
    bool starts = !open;
    for (const AlignedLine& h : held) {
      visit(h, starts);
      starts = false;
    }
    held.clear();
    visit(l, starts);
    open = true;
    trailing = context;
  });
}

}  // namespace cresk
