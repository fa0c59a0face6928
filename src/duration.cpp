#include "duration.h"

namespace cresk {
// Placeholder until duration parsing lands.
bool parseDuration(std::string_view, Duration* out, std::string*) { *out = 10'000'000'000; return true; }
}  // namespace cresk
