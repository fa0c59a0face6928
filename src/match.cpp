#include "match.h"

namespace cresk {
// Placeholder until matching lands.
bool matchLine(std::string_view p, std::string_view a) { return p == a; }
bool doMatch(const std::vector<std::string>&, size_t, const std::vector<std::string>&, size_t) { return false; }
bool matchOutput(const std::vector<std::string>& e, const std::vector<std::string>& a) { return e == a; }
std::vector<DiffLine> diff(const std::vector<std::string>&, const std::vector<std::string>&) { return {}; }
}  // namespace cresk
