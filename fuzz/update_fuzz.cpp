// The rewriter: a file whose results all pass comes back byte for byte, and a
// rewritten file reads back as a file that accepts the results it was made from.
#include <cstdlib>

#include "format.h"
#include "fuzz_input.h"
#include "match.h"
#include "parse.h"
#include "update.h"

using namespace cresk;

static void check(bool ok) {
  if (!ok) std::abort();
}

// Results that a command meeting its own expectation could produce.
static CommandResult passingResult(const Command& c) {
  CommandResult r;
  r.Command = c;
  std::vector<std::string> lines;
  for (std::string_view e : c.Expected) {
    if (e == "...") continue;
    std::string line;
    size_t from = 0, at;
    while ((at = e.find("...", from)) != std::string::npos) {
      line += e.substr(from, at - from);
      from = at + 3;
    }
    line += e.substr(from);
    lines.push_back(line);
  }
  r.Actual = LineList(lines.begin(), lines.end());
  trimTrailingEmpty(&r.Actual);
  r.ExitCode = c.ExitCodeType == ExitCodeExact      ? c.ExitCodeValue
               : c.ExitCodeType == ExitCodeWildcard ? 1
                                                    : 0;
  return r;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::string content(in.line());
  for (char& ch : content) {
    if (ch == '|') ch = '\n';
  }
  ParseResult parsed = parse("f.cresk", content);
  if (!parsed.Error.empty()) return 0;
  const std::vector<Command>& commands = parsed.File.Commands;

  // 1. All results pass: nothing changes.
  std::vector<CommandResult> passing;
  bool allPass = true;
  for (const Command& c : commands) {
    passing.push_back(passingResult(c));
    allPass = allPass && matchOutput(c.Expected, passing.back().Actual) &&
              exitCodeOK(c.ExitCodeType, c.ExitCodeValue, passing.back().ExitCode);
  }
  if (allPass) {
    check(evaluateFile("f.cresk", passing, "").Failures.empty());
    check(rewriteFile(content, evaluateFile("f.cresk", passing, "").Failures, false) == content);
  }

  // 2. Arbitrary results (as a shell reports them, with no "..." and no
  // "$ " lines): the rewritten file accepts exactly those results.
  std::vector<CommandResult> results;
  for (const Command& c : commands) {
    CommandResult r;
    r.Command = c;
    std::string printed = in.line();
    std::vector<std::string> lines;
    size_t from = 0;
    while (from <= printed.size()) {
      size_t bar = printed.find('|', from);
      if (bar == std::string::npos) bar = printed.size();
      lines.push_back(printed.substr(from, bar - from));
      from = bar + 1;
    }
    r.Actual = LineList(lines.begin(), lines.end());
  trimTrailingEmpty(&r.Actual);
    for (std::string_view l : r.Actual) {
      if (l.find("...") != std::string::npos || l.rfind("$ ", 0) == 0) return 0;
    }
    r.ExitCode = in.byte();
    results.push_back(r);
  }
  std::string rewritten = rewriteFile(content, evaluateFile("f.cresk", results, "").Failures, false);
  ParseResult again = parse("f.cresk", rewritten);
  check(again.Error.empty());
  check(again.File.Commands.size() == commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    const Command& c = again.File.Commands[i];
    check(matchOutput(c.Expected, results[i].Actual));
    check(exitCodeOK(c.ExitCodeType, c.ExitCodeValue, results[i].ExitCode));
  }
  return 0;
}
