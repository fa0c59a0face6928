#include "discover.h"

namespace cresk {
// Placeholder until discovery lands.
std::vector<std::string> findCreskFiles(const std::vector<std::string>&) { return {}; }
}  // namespace cresk
