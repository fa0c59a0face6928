// The JUnit XML report of a run, for CI systems: one test suite per test
// file, one test case per command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "posix/file.h"
#include "types.h"

namespace cresk {

/// Where the report goes, from the values of CRESK_JUNIT and XML_OUTPUT_FILE
/// (nullptr when unset): CRESK_JUNIT when it is set (set but empty: no
/// report), else XML_OUTPUT_FILE when it is not empty, else "" for none.
std::string junitReportPath(const char* creskJunit, const char* xmlOutputFile);

/// Writes the report of a run (the results in file order and the run's
/// elapsed time) to `sink` in pieces of about 64 KiB; false as soon as the
/// sink refuses one.
bool writeJUnit(const std::vector<TestResult>& results, Duration elapsed, const ContentSink& sink);

/// Writes the report to `path` through a temporary file in the same
/// directory and a rename, as it is made. On failure, running out of memory
/// included, writes one warning line naming the path and the reason to
/// standard error and returns false.
bool writeJUnitReport(const std::string& path, const std::vector<TestResult>& results,
                      Duration elapsed);

}  // namespace cresk
