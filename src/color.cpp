#include "color.h"

namespace cresk {
// Placeholder until colour lands.
bool colorEnabled = false;
bool detectColor() { return false; }
std::string red(std::string_view s) { return std::string(s); }
std::string green(std::string_view s) { return std::string(s); }
std::string dim(std::string_view s) { return std::string(s); }
}  // namespace cresk
