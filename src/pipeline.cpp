#include "pipeline.h"

namespace cresk {
// Placeholder until the pipeline lands.
TestResult runOne(const RunSettings&, const std::string& filePath, int64_t) { TestResult t; t.Path = filePath; t.Error = "not implemented"; return t; }
}  // namespace cresk
