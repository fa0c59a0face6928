#include "cmd.h"

namespace cresk {
// Placeholder until the command line lands.
int runCommandLine(const std::vector<std::string>&) { return 0; }
}  // namespace cresk
