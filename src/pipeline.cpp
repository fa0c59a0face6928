#include "pipeline.h"

#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <string_view>

#include "color.h"
#include "format.h"
#include "parse.h"
#include "posix/error.h"
#include "posix/file.h"
#include "posix/interrupt_note.h"
#include "posix/output.h"
#include "posix/paths.h"
#include "posix/scratch.h"
#include "runner.h"
#include "update.h"

namespace cresk {
namespace {

// A verdict for a file that never reached the runner.
TestResult errored(std::string path, std::string error, bool exhausted = false) {
  TestResult t;
  t.Path = std::move(path);
  t.Error = std::move(error);
  t.Exhausted = exhausted;
  return t;
}

ScratchDisposal disposalOf(const RunSettings& settings) {
  if (settings.Options.Keep) return ScratchDisposal::Keep;
  return settings.RemoveInBackground ? ScratchDisposal::RemoveInBackground : ScratchDisposal::Remove;
}

// The file's own results, those after the `setupCount` of its setup
// commands; none while the setup's are not all there. Moved, not copied:
// the results hold every line the commands printed.
std::vector<CommandResult> ownResults(std::vector<CommandResult> all, size_t setupCount) {
  if (setupCount == 0) return all;
  if (all.size() < setupCount) return {};
  return {std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(setupCount)),
          std::make_move_iterator(all.end())};
}

// A file cut short by an interrupt before its commands ran: errored, and
// not finished.
TestResult interrupted(std::string path) {
  TestResult t = errored(std::move(path), interruptedError(pendingInterrupt()));
  t.Interrupted = true;
  return t;
}

// A file that ran out of time, or that an interrupt cut short, is errored
// with the time-out's text or the interrupt's. For the JUnit report it
// keeps its own commands that ended before, judged as usual, and the
// command that was running, with the setup file it is from when it was a
// setup command.
TestResult cutShort(const std::string& rel, const SetupGathering& setup, FileResult ran) {
  // The commands that ended; the one running is the next.
  const size_t running = ran.Results.size();
  const bool setupDone = running >= setup.Commands.size();
  std::vector<CommandResult> own = ownResults(std::move(ran.Results), setup.Commands.size());
  TestResult t = evaluateFile(rel, std::move(own), "");
  t.Passed = false;
  if (ran.Interrupted) {
    t.Interrupted = true;
    t.Error = interruptedError(pendingInterrupt());
  } else {
    t.Error = std::move(ran.Error);
  }
  if (!setupDone && ran.Running.Command.Line > 0 && running < setup.CommandFiles.size()) {
    t.RunningFile = setup.CommandFiles[running];
  }
  t.Running = std::move(ran.Running);
  return t;
}

TestResult runChecked(const RunSettings& settings, const std::string& filePath,
                      const std::string& rel, int64_t port);

}  // namespace

std::string setupFilePath(const std::string& filePath, std::string_view directivePath) {
  // Concatenated rather than joined: a directive path starting with "/" still
  // lands below the test file's directory.
  std::string joined = dirName(filePath);
  joined += '/';
  joined += directivePath;
  return cleanPath(joined);
}

SetupGathering gatherSetup(const RunSettings& settings, const std::string& filePath,
                           const CreskFile& parsed) {
  SetupGathering g;
  for (const Directive& d : parsed.Directives) {
    if (d.Type == "env") {
      g.FileEnv[d.Key] = d.Value;
      continue;
    }
    if (d.Type != "setup") continue;

    std::string setupPath = setupFilePath(filePath, d.Path);
    Result<FileText> read = readFile(setupPath);
    if (!read.ok()) {
      g.Error = read.status().text();
      g.Exhausted = read.status().exhausted();
      return g;
    }
    std::string setupRel = relPath(settings.Cwd, setupPath);
    ParseResult setup =
        parse(setupRel, std::make_shared<const std::string>(std::move(read->Content)));
    if (!setup.Error.empty()) {
      g.Error = setup.Error;
      return g;
    }
    for (const Directive& sd : setup.File.Directives) {
      if (sd.Type == "setup") {
        g.Error = setupRel + ": @setup not allowed in setup files";
        return g;
      }
      if (sd.Type == "env") g.SetupEnv[sd.Key] = sd.Value;
    }
    g.Commands.insert(g.Commands.end(), setup.File.Commands.begin(), setup.File.Commands.end());
    g.CommandFiles.resize(g.Commands.size(), setupRel);
  }
  return g;
}

std::map<std::string, std::string> mergeEnv(const SetupGathering& g, int64_t port) {
  std::map<std::string, std::string> merged = g.SetupEnv;
  for (const auto& [key, value] : g.FileEnv) merged[key] = value;
  if (port > 0 && g.FileEnv.count("PORT") == 0 && g.SetupEnv.count("PORT") == 0) {
    merged["PORT"] = std::to_string(port);
  }
  return merged;
}

TestResult runOne(const RunSettings& settings, const std::string& filePath, int64_t port) {
  std::string rel;
  try {
    rel = relPath(settings.Cwd, filePath);
    return runChecked(settings, filePath, rel, port);
  } catch (const std::bad_alloc&) {
    // The scratch directory is disposed of by now, and what the file held
    // is freed; only this file fails.
    return errored(std::move(rel), "out of memory");
  }
}

namespace {

TestResult runChecked(const RunSettings& settings, const std::string& filePath,
                      const std::string& rel, int64_t port) {
  Result<FileText> read = readFile(filePath);
  if (read.status().isInterrupted()) return interrupted(rel);
  if (!read.ok()) return errored(rel, read.status().text(), read.status().exhausted());
  const FileStamp stamp = read->Stamp;  // what --update may replace
  // A run killed while it wrote this file in place left its old text aside.
  // Anything else under a copy's name (another user's file in a shared
  // directory, say) is not named as the file's old text.
  std::string notACopy;
  if (const std::string copy = leftoverUpdateCopy(filePath, stamp, &notACopy); !copy.empty()) {
    writeErr("warning: " + rel + ": an earlier update was cut short; its old text is kept in " +
             copy + "\n");
  } else if (!notACopy.empty()) {
    writeErr("warning: " + rel + ": ignoring " + notACopy +
             ": not a regular file owned by this user\n");
  }
  // Shared with the commands, whose expected lines refer into it.
  const auto text = std::make_shared<const std::string>(std::move(read->Content));
  const std::string_view content = *text;

  ParseResult parsed = parse(rel, text);
  if (!parsed.Error.empty()) return errored(rel, parsed.Error);

  SetupGathering setup = gatherSetup(settings, filePath, parsed.File);
  if (interruptPending()) return interrupted(rel);
  if (!setup.Error.empty()) return errored(rel, setup.Error, setup.Exhausted);

  const size_t setupCount = setup.Commands.size();
  CreskFile asRun;
  asRun.Commands = setup.Commands;
  // The update needs the file's own commands afterwards; otherwise they are
  // moved, since their expected lines may be most of a large file.
  if (settings.Options.Update) {
    asRun.Commands.insert(asRun.Commands.end(), parsed.File.Commands.begin(),
                          parsed.File.Commands.end());
  } else {
    asRun.Commands.insert(asRun.Commands.end(), std::make_move_iterator(parsed.File.Commands.begin()),
                          std::make_move_iterator(parsed.File.Commands.end()));
  }
  RunOptions opts{.Run = settings, .EnvVars = mergeEnv(setup, port)};
  // Disposed of when this function is left, on every way: after the
  // verdict and any update.
  ScratchDir scratch(disposalOf(settings));
  if (const Status made = scratch.make(); !made.ok()) {
    return errored(rel, made.text(), made.exhausted());
  }
  FileResult ran = runFile(std::move(asRun), scratch.path(), opts);
  if (ran.Exhausted) {
    // No shell ever ran in it, so there is nothing to keep, and a file that
    // is tried again must not name a directory per try.
    scratch.remove();
    return errored(rel, ran.Error, true);
  }

  if (ran.TimedOut || ran.Interrupted) {
    TestResult t = cutShort(rel, setup, std::move(ran));
    // Named by the driver after its report of the interrupt.
    if (t.Interrupted && settings.Options.Keep) t.KeptDir = scratch.keepUnnamed();
    return t;
  }

  // Only the exit status of a setup command counts, never its output.
  for (size_t i = 0; i < setupCount && i < ran.Results.size(); ++i) {
    const Command& c = setup.Commands[i];
    int64_t status = ran.Results[i].ExitCode;
    if (!exitCodeOK(c.ExitCodeType, c.ExitCodeValue, status)) {
      return evaluateFile(rel, {},
                          "setup command failed (exit " + std::to_string(status) + "): $ " + c.Cmd);
    }
  }

  std::vector<CommandResult> own = ownResults(std::move(ran.Results), setupCount);

  // Echoed after the whole file ran; one write per line keeps the lines of
  // parallel files whole.
  if (settings.Options.Verbose && ran.Error.empty()) {
    for (const CommandResult& r : own) writeErr(dim("  $ " + r.Command.Cmd + "\n"));
  }
  const bool update = settings.Options.Update && !own.empty();
  // The update rewrites what the judging rejected, from the results the
  // verdict took over; what it needs of the others is found first.
  const UpdateFacts facts = update ? updateFacts(own) : UpdateFacts{};
  TestResult judged = evaluateFile(rel, std::move(own), ran.Error);
  if (update && !judged.Interrupted &&
      !updateTestFile(rel, filePath, facts, judged.Failures, content, stamp)) {
    // Every command was judged, but the update that an interrupt stopped
    // is not done: the file is not finished.
    judged.Passed = false;
    judged.Interrupted = true;
    judged.Error = interruptedError(pendingInterrupt());
  }
  if (judged.Interrupted && settings.Options.Keep) judged.KeptDir = scratch.keepUnnamed();
  return judged;
}

}  // namespace

}  // namespace cresk
