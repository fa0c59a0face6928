// The alignment of a rejected block with the fewest lines left unpaired,
// and its hunks: what the short report of CRESK_DIFF=context shows.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "lines.h"

namespace cresk {

/// One step of an alignment. Kind is as DiffLine's: "equal" (Text the
/// actual line), "expected" or "actual" (a line left unpaired), "context"
/// (an ellipsis line, or an actual line it absorbs). Expected is the index
/// of the expected line the step stands at: its own, the ellipsis line's
/// for a line it absorbs, the next one's for an unpaired actual line.
struct AlignedLine {
  std::string_view Kind;
  std::string_view Text;
  size_t Expected = 0;
};

/// The lines of both lists in an order that pairs as many as the line rule
/// accepts, every ellipsis line absorbing what it can, so that no line an
/// ellipsis accepts is shown as a difference. The common start and end are
/// paired as they stand; the rest is searched in (rest of expected x rest
/// of actual) steps, without recursion, while that stays below a bound,
/// and paired by the greedy diff's rule beyond it.
void forEachAlignedLine(const LineList& expected, const LineList& actual,
                        const std::function<void(const AlignedLine&)>& visit);

/// The steps of that alignment within `context` steps of a difference, in
/// hunks: `startsHunk` is true for the first step of each. Differences at
/// most twice `context` steps apart share a hunk.
void forEachHunkLine(const LineList& expected, const LineList& actual, size_t context,
                     const std::function<void(const AlignedLine&, bool startsHunk)>& visit);

}  // namespace cresk
