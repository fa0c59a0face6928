// Turning the paths named on the command line into the sorted list of test files.
#pragma once

#include <string>
#include <vector>

namespace cresk {

/// Absolute, cleaned paths ending in ".cresk", in bytewise order; never fails.
/// A pending interrupt stops the walk, and what it found so far is returned.
std::vector<std::string> findCreskFiles(const std::vector<std::string>& paths);

}  // namespace cresk
