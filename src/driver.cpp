#include "driver.h"

namespace cresk {
// Placeholder until the driver lands.
std::string runTests(const TestFlags&, const std::vector<std::string>&) { return "not implemented"; }
}  // namespace cresk
