#include "runner.h"

namespace cresk {
// Placeholder until the runner lands.
FileResult runFile(const CreskFile& file, const RunOptions&) { FileResult r; r.File = file; r.Error = "not implemented"; return r; }
}  // namespace cresk
