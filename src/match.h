// The line and block rules that accept or reject a command's output, and the
// diff shown when a block is rejected.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

namespace cresk {

/// True for the ellipsis line, which stands for any number of whole lines.
bool isEllipsisLine(std::string_view line);

/// Line rule: exact bytes, or "..." gaps that accept any bytes.
bool matchLine(std::string_view pattern, std::string_view actual);

/// Block rule from positions (ei, ai); "..." lines absorb any number of lines.
bool doMatch(const LineList& expected, size_t ei, const LineList& actual, size_t ai);

/// What the block rule says of a whole output, unless an interrupt came
/// first: a long match looks at the note at bounded intervals and stops.
enum class Judgement { Accepted, Rejected, Interrupted };
Judgement judgeOutput(const LineList& expected, const LineList& actual);

/// Block rule over both whole lists (false also when interrupted).
bool matchOutput(const LineList& expected, const LineList& actual);

/// The greedy two-cursor explanation of a rejected block, one line at a
/// time to `visit`; each Text is a view of a line of the two lists (or of
/// static text), valid as long as they are. A pending interrupt stops it
/// before the end.
void forEachDiffLine(const LineList& expected, const LineList& actual,
                     const std::function<void(const DiffLine&)>& visit);

/// The same explanation of expected lines [e0, e1) against actual lines
/// [a0, a1), each line with the index of the expected line it stands at
/// (e1 for actual lines beyond them).
void forEachDiffLineIn(const LineList& expected, size_t e0, size_t e1, const LineList& actual,
                       size_t a0, size_t a1,
                       const std::function<void(const DiffLine&, size_t expectedAt)>& visit);

/// The same explanation as one list.
std::vector<DiffLine> diff(const LineList& expected, const LineList& actual);

}  // namespace cresk
