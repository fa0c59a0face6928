// The process's own environment.
#pragma once

#include <string_view>
#include <vector>

namespace cresk {

/// The "NAME=value" entries of this process's environment, as views that
/// stay valid while nothing changes the environment.
std::vector<std::string_view> environmentEntries();

}  // namespace cresk
