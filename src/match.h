// The line and block rules that accept or reject a command's output, and the
// diff shown when a block is rejected.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

namespace cresk {

/// Line rule: exact bytes, or "..." gaps that accept any bytes.
bool matchLine(std::string_view pattern, std::string_view actual);

/// Block rule from positions (ei, ai); "..." lines absorb any number of lines.
bool doMatch(const std::vector<std::string>& expected, size_t ei,
             const std::vector<std::string>& actual, size_t ai);

/// Block rule over both whole lists.
bool matchOutput(const std::vector<std::string>& expected, const std::vector<std::string>& actual);

/// The greedy two-cursor explanation of a rejected block.
std::vector<DiffLine> diff(const std::vector<std::string>& expected,
                           const std::vector<std::string>& actual);

}  // namespace cresk
