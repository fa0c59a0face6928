// The verdict on a file, its failure report, progress marks and the summary line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

namespace cresk {

/// Judges the file's own results, taking over those of rejected commands;
/// a non-empty fileError makes it errored. An interrupt during the matching
/// makes it an interrupted file, the command being judged as its running one.
TestResult evaluateFile(std::string_view path, std::vector<CommandResult> results,
                        std::string_view fileError);

/// How the failure report shows a rejected output: the whole expected and
/// actual sections, or only the hunks of the lines that differ, each headed
/// by the test file's path and line.
enum class DiffStyle { Sections, Context };

/// CRESK_DIFF: unset or empty for the sections, "context" for the hunks;
/// false with `err` for any other value.
bool diffStyleFromEnvironment(DiffStyle* style, std::string* err);

/// The report of a file that did not pass, lines joined by "\n", no final newline.
std::string formatFailure(const TestResult& t, DiffStyle style = DiffStyle::Sections);

/// The same report and a final newline, handed to `sink` in pieces of whole
/// lines of about 64 KiB (a longer line is a piece of its own).
void writeFailure(const TestResult& t, const std::function<void(std::string_view)>& sink,
                  DiffStyle style = DiffStyle::Sections);

/// One failed command's part of that report, from its command line on,
/// without colour whatever the switch says, handed to `sink` in pieces of
/// whole lines as writeFailure does, with no final newline.
void writeCommandFailure(const FailedCommand& f, const std::function<void(std::string_view)>& sink);

/// The error of a file that an interrupt by `sig` cut short:
/// "Interrupted by SIGTERM".
std::string interruptedError(int sig);

/// Writes the marks of one file to standard output, passes before failures
/// (one failure mark for an errored file), each mark with a write of its
/// own; none for a file that an interrupt cut short or kept from starting.
void printDots(const TestResult& r);

/// What a run, or one file, counts: the summary line and the JUnit report
/// both take their numbers from here.
struct RunTotals {
  int64_t Passed = 0;   ///< commands that passed, of files that did not error
  int64_t Failed = 0;   ///< commands rejected, of files that did not error
  int64_t Errored = 0;  ///< files that errored, each once
  int64_t Skipped = 0;  ///< files not run, each once (the JUnit report counts them)
  /// Commands of errored files that ended before their file ran out of
  /// time, passed and rejected: the report counts them, the summary does not.
  int64_t PassedBeforeTimeOut = 0;
  int64_t FailedBeforeTimeOut = 0;
};

/// One file's counts.
RunTotals countFile(const TestResult& r);

/// The sums of every file's counts, held at the int64 range instead of
/// overflowing (the records may come from anywhere).
RunTotals countTotals(const std::vector<TestResult>& results);

/// "N passed, N failed, N errored in T" (parts with a count of 0 left out).
std::string formatSummary(const std::vector<TestResult>& results, Duration elapsed);

}  // namespace cresk
