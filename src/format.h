// The verdict on a file, its failure report, progress marks and the summary line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "types.h"

namespace cresk {

/// Judges the file's own results; a non-empty fileError makes it errored.
TestResult evaluateFile(std::string_view path, const std::vector<CommandResult>& results,
                        std::string_view fileError);

/// The report of a file that did not pass, lines joined by "\n", no final newline.
std::string formatFailure(const TestResult& t);

/// The marks of one file, passes before failures, as one string.
std::string formatDots(const TestResult& r);

/// Writes the marks of one file to standard output in one write.
void printDots(const TestResult& r);

/// "N passed, N failed, N errored in T" (parts with a count of 0 left out).
std::string formatSummary(const std::vector<TestResult>& results, Duration elapsed);

}  // namespace cresk
