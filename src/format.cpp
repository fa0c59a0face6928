#include "format.h"

#include <cstdio>
#include <limits>

#include "color.h"
#include "match.h"
#include "output.h"

namespace cresk {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Counts come from records anyone can fill, so sums saturate instead of
// overflowing.
int64_t addSat(int64_t a, int64_t b) {
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

int64_t subSat(int64_t a, int64_t b) {
  if (b < 0 && a > kMax + b) return kMax;
  if (b > 0 && a < kMin + b) return kMin;
  return a - b;
}

int64_t failureCount(const TestResult& r) { return static_cast<int64_t>(r.Failures.size()); }

// Passes of a file that did not error; never negative.
int64_t passCount(const TestResult& r) {
  return r.CommandCount > failureCount(r) ? r.CommandCount - failureCount(r) : 0;
}

std::string expectedExitCode(const Command& c) {
  switch (c.ExitCodeType) {
    case ExitCodeExact:
      return std::to_string(c.ExitCodeValue);
    case ExitCodeWildcard:
      return "non-zero";
    default:
      return "0";
  }
}

// One section of the diff: the lines both sections share, then this
// section's own kind of line behind a marker in its colour.
void appendDiffSection(std::vector<std::string>& lines, const std::vector<DiffLine>& diffLines,
                       std::string_view ownKind, std::string (*style)(std::string_view)) {
  for (const DiffLine& d : diffLines) {
    if (d.Kind == "equal") {
      lines.push_back("    " + d.Text);
    } else if (d.Kind == "context") {
      lines.push_back("    " + dim(d.Text));
    } else if (d.Kind == ownKind) {
      lines.push_back(style("  > ") + d.Text);
    }
  }
}

void appendCommandReport(std::vector<std::string>& lines, const FailedCommand& f) {
  lines.emplace_back();
  lines.push_back("  " + dim("$") + " " + f.Result.Command.Cmd);

  if (!f.DiffLines.empty()) {
    lines.push_back(red("  expected:"));
    appendDiffSection(lines, f.DiffLines, "expected", red);
    lines.push_back(green("  actual:"));
    appendDiffSection(lines, f.DiffLines, "actual", green);
  }

  if (f.ExitCodeMismatch) {
    lines.push_back(red("  expected exit code: " + expectedExitCode(f.Result.Command)));
    lines.push_back(green("  actual exit code: " + std::to_string(f.Result.ExitCode)));
  }
}

std::string formatElapsed(Duration elapsed) {
  constexpr Duration kSecond = 1000000000;
  constexpr Duration kMillisecond = 1000000;
  char buf[64];
  if (elapsed >= kSecond) {
    // Whole seconds and the rest added as doubles, then printf's own rounding
    // of the binary value (an exact tie goes to the even digit).
    double seconds = static_cast<double>(elapsed / kSecond) +
                     static_cast<double>(elapsed % kSecond) / 1e9;
    std::snprintf(buf, sizeof buf, "%.1fs", seconds);
  } else {
    std::snprintf(buf, sizeof buf, "%lldms", static_cast<long long>(elapsed / kMillisecond));
  }
  return buf;
}

}  // namespace

TestResult evaluateFile(std::string_view path, const std::vector<CommandResult>& results,
                        std::string_view fileError) {
  TestResult t;
  t.Path = std::string(path);
  t.CommandCount = static_cast<int64_t>(results.size());
  if (!fileError.empty()) {
    t.Passed = false;
    t.Error = std::string(fileError);
    return t;
  }
  for (const CommandResult& r : results) {
    const Command& c = r.Command;
    bool outputMatches = matchOutput(c.Expected, r.Actual);
    bool exitCodeMismatch = !exitCodeOK(c.ExitCodeType, c.ExitCodeValue, r.ExitCode);
    if (outputMatches && !exitCodeMismatch) continue;
    FailedCommand f;
    f.Result = r;
    if (!outputMatches) f.DiffLines = diff(c.Expected, r.Actual);
    f.ExitCodeMismatch = exitCodeMismatch;
    t.Failures.push_back(std::move(f));
  }
  t.Passed = t.Failures.empty();
  return t;
}

std::string formatFailure(const TestResult& t) {
  std::vector<std::string> lines;
  lines.push_back(red("FAIL " + t.Path));
  if (!t.Error.empty()) {
    lines.push_back("  " + red(t.Error));
  } else {
    for (const FailedCommand& f : t.Failures) appendCommandReport(lines, f);
  }

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string formatDots(const TestResult& r) {
  if (!r.Error.empty()) return red("F");
  std::string out;
  const std::string pass = green(".");
  const std::string fail = red("F");
  for (int64_t i = passCount(r); i > 0; --i) out += pass;
  for (size_t i = 0; i < r.Failures.size(); ++i) out += fail;
  return out;
}

void printDots(const TestResult& r) {
  // A file's marks are all known at once, so they go out in one write: a
  // file of thousands of commands would otherwise cost as many writes.
  writeOut(formatDots(r));
}

std::string formatSummary(const std::vector<TestResult>& results, Duration elapsed) {
  int64_t totalCommands = 0;
  int64_t failedCommands = 0;
  int64_t errorCount = 0;
  for (const TestResult& r : results) {
    if (!r.Error.empty()) {
      errorCount = addSat(errorCount, 1);
    } else {
      totalCommands = addSat(totalCommands, r.CommandCount);
      failedCommands = addSat(failedCommands, failureCount(r));
    }
  }
  int64_t passedCommands = subSat(totalCommands, failedCommands);

  std::vector<std::string> parts;
  if (passedCommands > 0) parts.push_back(green(std::to_string(passedCommands) + " passed"));
  if (failedCommands > 0) parts.push_back(red(std::to_string(failedCommands) + " failed"));
  if (errorCount > 0) parts.push_back(red(std::to_string(errorCount) + " errored"));

  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out + " in " + formatElapsed(elapsed);
}

}  // namespace cresk
