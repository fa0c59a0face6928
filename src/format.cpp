#include "format.h"

namespace cresk {
// Placeholder until the reports land.
TestResult evaluateFile(std::string_view path, const std::vector<CommandResult>&, std::string_view e) { TestResult t; t.Path = std::string(path); t.Error = std::string(e); t.Passed = e.empty(); return t; }
std::string formatFailure(const TestResult& t) { return "FAIL " + t.Path; }
std::string formatDots(const TestResult&) { return ""; }
void printDots(const TestResult&) {}
std::string formatSummary(const std::vector<TestResult>&, Duration) { return ""; }
}  // namespace cresk
