#include "update.h"

namespace cresk {
// Placeholder until the rewriter lands.
std::string updateExitCodeMarker(const Command&, int64_t) { return ""; }
std::string rewriteFile(const CreskFile&, const std::vector<CommandResult>&, std::string_view c) { return std::string(c); }
void updateTestFile(const std::string&, const std::string&, const CreskFile&, const std::vector<CommandResult>&, std::string_view) {}
}  // namespace cresk
