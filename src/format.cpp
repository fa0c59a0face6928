#include "format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "align.h"
#include "color.h"
#include "match.h"
#include "posix/clock.h"
#include "posix/interrupt_note.h"
#include "posix/output.h"

namespace cresk {
namespace {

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

// The three styles of the report: the colour functions, or plain text for
// reports that must not carry escape sequences.
struct Palette {
  std::string (*red)(std::string_view);
  std::string (*green)(std::string_view);
  std::string (*dim)(std::string_view);
};

std::string plain(std::string_view s) { return std::string(s); }

constexpr Palette kColored{red, green, dim};
constexpr Palette kPlain{plain, plain, plain};

// The report's text, a line at a time: lines joined by "\n". With a sink,
// the text goes out in pieces of whole lines (each ending in "\n") of at
// most kChunk bytes, so a report of millions of lines is never held whole
// and takes few writes; without one, it is all kept in Text.
struct Report {
  static constexpr size_t kChunk = 64 * 1024;
  std::string Text;
  bool Empty = true;
  const std::function<void(std::string_view)>* Sink = nullptr;

  /// Starts a new line holding `parts`.
  template <typename... Parts>
  void line(const Parts&... parts) {
    if (!Empty) {
      Text += '\n';
      // Room for this line and its own newline, or the text so far goes.
      const size_t size = (std::string_view(parts).size() + ... + 0);
      if (Sink != nullptr && Text.size() + size + 1 > kChunk) {
        (*Sink)(Text);
        Text.clear();
      }
    }
    Empty = false;
    (Text.append(std::string_view(parts)), ...);
  }
};

// One section of the diff: the lines both sections share, then this
// section's own kind of line behind a marker in its colour. The diff is
// walked again for each section rather than kept, as it may be as long as
// the output.
void appendDiffSection(Report& out, const CommandResult& r, std::string_view ownKind,
                       std::string (*style)(std::string_view), const Palette& p) {
  const std::string marker = style("  > ");
  forEachDiffLine(r.Command.Expected, r.Actual, [&](const DiffLine& d) {
    if (d.Kind == "equal") {
      out.line("    ", d.Text);
    } else if (d.Kind == "context") {
      out.line("    ", p.dim(d.Text));
    } else if (d.Kind == ownKind) {
      out.line(marker, d.Text);
    }
  });
}

// The lines that differ, with `kContext` lines around them, in hunks each
// headed by the place in the test file where it starts. An expected line's
// place is its own line; the command's expected lines start below it.
void appendHunks(Report& out, const CommandResult& r, std::string_view path, const Palette& p) {
  constexpr size_t kContext = 3;
  const std::string removed = p.red("  - ");
  const std::string added = p.green("  + ");
  forEachHunkLine(r.Command.Expected, r.Actual, kContext, [&](const AlignedLine& l, bool starts) {
    if (starts) {
      const int64_t line = r.Command.Line + 1 + static_cast<int64_t>(l.Expected);
      out.line(p.dim("  @@ " + std::string(path) + ":" + std::to_string(line) + " @@"));
    }
    if (l.Kind == "equal") {
      out.line("    ", l.Text);
    } else if (l.Kind == "context") {
      out.line("    ", p.dim(l.Text));
    } else if (l.Kind == "expected") {
      out.line(removed, l.Text);
    } else {
      out.line(added, l.Text);
    }
  });
}

// The command's part of the report, from its command line on; `path` names
// the test file in the hunks' heads.
void appendCommandReport(Report& out, const FailedCommand& f, const Palette& p,
                         DiffStyle style = DiffStyle::Sections, std::string_view path = {}) {
  out.line("  ", p.dim("$"), " ", f.Result.Command.Cmd);

  if (f.OutputMismatch && style == DiffStyle::Context) {
    appendHunks(out, f.Result, path, p);
  } else if (f.OutputMismatch) {
    out.line(p.red("  expected:"));
    appendDiffSection(out, f.Result, "expected", p.red, p);
    out.line(p.green("  actual:"));
    appendDiffSection(out, f.Result, "actual", p.green, p);
  }

  if (f.ExitCodeMismatch) {
    out.line(p.red("  expected exit code: " + expectedExitCode(f.Result.Command)));
    out.line(p.green("  actual exit code: " + std::to_string(f.Result.ExitCode)));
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

TestResult evaluateFile(std::string_view path, std::vector<CommandResult> results,
                        std::string_view fileError) {
  TestResult t;
  t.Path = std::string(path);
  t.CommandCount = static_cast<int64_t>(results.size());
  t.Commands.reserve(results.size());
  for (const CommandResult& r : results) {
    t.Commands.push_back({r.Command.Line, r.Command.Raw, r.Time});
  }
  if (!fileError.empty()) {
    t.Passed = false;
    t.Error = std::string(fileError);
    return t;
  }
  for (size_t i = 0; i < results.size(); ++i) {
    CommandResult& r = results[i];
    const Command& c = r.Command;
    const Judgement judged = judgeOutput(c.Expected, r.Actual);
    if (judged == Judgement::Interrupted) {
      // The commands judged so far stand; the one being judged is named as
      // a running one is, and those after it are left out.
      t.Commands.resize(i);
      t.Passed = false;
      t.Interrupted = true;
      t.Error = interruptedError(pendingInterrupt());
      t.Running = std::move(r);
      return t;
    }
    const bool outputMatches = judged == Judgement::Accepted;
    bool exitCodeMismatch = !exitCodeOK(c.ExitCodeType, c.ExitCodeValue, r.ExitCode);
    if (outputMatches && !exitCodeMismatch) continue;
    FailedCommand f;
    f.OutputMismatch = !outputMatches;
    // Moved: a rejected block may hold millions of lines.
    f.Result = std::move(r);
    f.ExitCodeMismatch = exitCodeMismatch;
    t.Failures.push_back(std::move(f));
  }
  t.Passed = t.Failures.empty();
  return t;
}

namespace {

void appendFailure(Report& out, const TestResult& t, DiffStyle style) {
  out.line(red("FAIL " + t.Path));
  if (!t.Error.empty()) {
    out.line("  ", red(t.Error));
  } else {
    for (const FailedCommand& f : t.Failures) {
      out.line("");
      appendCommandReport(out, f, kColored, style, t.Path);
    }
  }
}

}  // namespace

bool diffStyleFromEnvironment(DiffStyle* style, std::string* err) {
  *style = DiffStyle::Sections;
  const char* value = std::getenv("CRESK_DIFF");
  if (value == nullptr || *value == '\0') return true;
  if (std::string_view(value) == "context") {
    *style = DiffStyle::Context;
    return true;
  }
  *err = "invalid CRESK_DIFF \"" + std::string(value) + "\": want context";
  return false;
}

std::string formatFailure(const TestResult& t, DiffStyle style) {
  Report out;
  appendFailure(out, t, style);
  return std::move(out.Text);
}

void writeFailure(const TestResult& t, const std::function<void(std::string_view)>& sink,
                  DiffStyle style) {
  Report out;
  out.Sink = &sink;
  appendFailure(out, t, style);
  out.Text += '\n';
  sink(out.Text);
}

void writeCommandFailure(const FailedCommand& f, const std::function<void(std::string_view)>& sink) {
  Report out;
  out.Sink = &sink;
  appendCommandReport(out, f, kPlain);
  sink(out.Text);
}

std::string interruptedError(int sig) {
  return "Interrupted by " + std::string(interruptSignalName(sig));
}

void printDots(const TestResult& r) {
  if (r.Interrupted) return;
  const std::string fail = red("F");
  if (!r.Error.empty()) {
    writeOut(fail);
    return;
  }
  // One write per mark, so a terminal shows each as it comes.
  const std::string pass = green(".");
  for (int64_t i = passCount(r); i > 0; --i) writeOut(pass);
  for (size_t i = 0; i < r.Failures.size(); ++i) writeOut(fail);
}

RunTotals countFile(const TestResult& r) {
  RunTotals t;
  if (r.Skipped) {
    t.Skipped = 1;
    return t;
  }
  if (!r.Error.empty()) {
    t.Errored = 1;
    // Only a file that ran out of time lists commands beside its error.
    const int64_t ended = static_cast<int64_t>(r.Commands.size());
    t.FailedBeforeTimeOut = std::min(failureCount(r), ended);
    t.PassedBeforeTimeOut = ended - t.FailedBeforeTimeOut;
  } else {
    t.Passed = passCount(r);
    t.Failed = failureCount(r);
  }
  return t;
}

RunTotals countTotals(const std::vector<TestResult>& results) {
  RunTotals sum;
  for (const TestResult& r : results) {
    const RunTotals t = countFile(r);
    sum.Passed = saturatingAdd(sum.Passed, t.Passed);
    sum.Failed = saturatingAdd(sum.Failed, t.Failed);
    sum.Errored = saturatingAdd(sum.Errored, t.Errored);
    sum.Skipped = saturatingAdd(sum.Skipped, t.Skipped);
    sum.PassedBeforeTimeOut = saturatingAdd(sum.PassedBeforeTimeOut, t.PassedBeforeTimeOut);
    sum.FailedBeforeTimeOut = saturatingAdd(sum.FailedBeforeTimeOut, t.FailedBeforeTimeOut);
  }
  return sum;
}

std::string formatSummary(const std::vector<TestResult>& results, Duration elapsed) {
  const RunTotals totals = countTotals(results);
  const int64_t passedCommands = totals.Passed;
  const int64_t failedCommands = totals.Failed;
  const int64_t errorCount = totals.Errored;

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
