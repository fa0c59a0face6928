// The records that carry one test file from its text to its verdict.
// Plain values with public fields; integers are signed 64-bit, strings are
// byte strings, durations are nanoseconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lines.h"

namespace cresk {

/// A span of time in nanoseconds.
using Duration = int64_t;

/// Which exit status a command is expected to end with.
enum ExitCodeType : int64_t {
  ExitCodeNone = 0,      ///< no marker: exit status 0 expected
  ExitCodeExact = 1,     ///< "[n]": exactly ExitCodeValue
  ExitCodeWildcard = 2,  ///< "[*]": any status but 0
};

/// Where a parsed command's block lies in its file's text, in bytes. The
/// block is every line between its command line and the next (or the end),
/// each taken with the newline before it, so [Begin, End) reads "\nline"
/// once per line, and is empty when the command line ends the text. Its
/// lines up to Content are the expectation with the exit-code marker, the
/// rest empty lines; Kept is where the marker line begins (Content when
/// there is none).
struct BlockRange {
  size_t Begin = 0;
  size_t Kept = 0;
  size_t Content = 0;
  size_t End = 0;
};

/// One command line of a test file with the expectation written beneath it.
struct Command {
  int64_t Line = 0;
  std::string Raw;
  std::string Cmd;
  LineList Expected;  // a parsed command's lines index the test file's text
  ::cresk::ExitCodeType ExitCodeType = ExitCodeNone;
  int64_t ExitCodeValue = 0;
  BlockRange Block;  // what --update rewrites
};

/// One header directive: "@setup PATH" or "@env KEY=VALUE".
struct Directive {
  std::string Type;  // "setup" or "env"
  std::string Path;
  std::string Key;
  std::string Value;
  int64_t Line = 0;
};

/// A parsed test or setup file.
struct CreskFile {
  std::string Path;
  std::vector<Command> Commands;
  std::vector<Directive> Directives;
};

/// What one command printed (stdout and stderr merged) and how it ended.
struct CommandResult {
  ::cresk::Command Command;
  LineList Actual;  // indexes the file's whole output, shared by its commands
  int64_t ExitCode = 0;
  Duration Time = 0;  // from the moment the shell could start the command
                      // (sent, and the one before it ended) to its sentinel
  bool Ended = true;  // its sentinel came; else the shell never finished it,
                      // and ExitCode is the 1 that stands for a missing one
};

/// The runner's answer for one file.
struct FileResult {
  std::vector<CommandResult> Results;
  std::string Error;
  // When the time ran out: Results holds the commands that ended before,
  // and Running the one that was running (Running.Command.Line 0: none),
  // with what it printed so far; Error is still the time-out's.
  bool TimedOut = false;
  // The same when an interrupt cut the run short, Error left empty; the
  // shell has been killed.
  bool Interrupted = false;
  CommandResult Running;
  bool Exhausted = false;  // Error is the system being out of descriptors or
                           // processes: the same file may run later
};

/// One line of the expected/actual diff; Kind is "equal", "expected",
/// "actual" or "context" (a text that lives as long as the program), Text a
/// view of one of the lines compared.
struct DiffLine {
  std::string_view Kind;
  std::string_view Text;
};

/// A command whose output or exit status was rejected. The diff of a
/// rejected output is derived from the result when it is shown, so a block
/// of millions of lines is held once.
struct FailedCommand {
  CommandResult Result;
  bool OutputMismatch = false;
  bool ExitCodeMismatch = false;
};

/// Where one of a file's own commands stands, for reports that list every
/// command, passed or not.
struct CommandEntry {
  int64_t Line = 0;
  std::string Raw;
  Duration Time = 0;  // as CommandResult's
};

/// The verdict on one test file.
struct TestResult {
  std::string Path;
  bool Passed = false;
  int64_t CommandCount = 0;
  std::vector<FailedCommand> Failures;
  std::string Error;
  std::vector<CommandEntry> Commands;  // the file's own commands, in order
  Duration Time = 0;                   // the file's wall time, taken by the driver
  int64_t StartedAt = 0;               // when it started: seconds since 1970, UTC
  // A file that ran out of time: its own commands that ended before are in
  // Commands and Failures, judged as usual, and the one that was running is
  // here (Line 0: none), with the setup file it is from when it was a setup
  // command ("": one of the file's own). Only the JUnit report shows them.
  CommandResult Running;
  std::string RunningFile;
  bool Exhausted = false;              // as FileResult's: worth another try later
  bool Skipped = false;                // not run: the run failed fast, or an interrupt came, first
  std::string SkipMessage;             // why, as the JUnit report says it
  // Cut short by an interrupt: errored, with Running as for a time-out.
  // Such a file is not finished: no mark, no failure report.
  bool Interrupted = false;
  // A scratch directory kept (--keep) for a file cut short, named by the
  // driver after its report rather than when the file ended.
  std::string KeptDir;
};

/// True when `actual` meets the expectation (ecType, ecValue).
bool exitCodeOK(::cresk::ExitCodeType ecType, int64_t ecValue, int64_t actual);

}  // namespace cresk
