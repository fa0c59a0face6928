#include "sentinel.h"

namespace cresk {
// Placeholder until the sentinel protocol lands.
std::string newSentinelPrefix() { return "__CRESK_0000000000000000_"; }
std::string buildScript(const std::vector<Command>&, std::string_view) { return "exec 2>&1\n"; }
SentinelOutput parseSentinelOutput(std::string_view, int64_t, std::string_view) { return {}; }
std::vector<std::string> splitSentinelBlock(std::string_view) { return {}; }
}  // namespace cresk
