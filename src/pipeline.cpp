#include "pipeline.h"

#include <iterator>
#include <map>
#include <string_view>

#include "cleanup.h"
#include "color.h"
#include "format.h"
#include "fs.h"
#include "output.h"
#include "parse.h"
#include "paths.h"
#include "remover.h"
#include "runner.h"
#include "update.h"

namespace cresk {
namespace {

// A verdict for a file that never reached the runner.
TestResult errored(std::string path, std::string error) {
  TestResult t;
  t.Path = std::move(path);
  t.Error = std::move(error);
  return t;
}

// Removes the scratch directory, or names it on standard error with --keep.
void disposeTmpDir(const RunSettings& settings, const std::string& tmpDir) {
  if (tmpDir.empty()) return;  // the runner could not make one
  if (settings.Keep) {
    writeErr(tmpDir + "\n");
  } else if (settings.RemoveInBackground) {
    removeTreeInBackground(tmpDir);  // untracks it once it is gone
    return;
  } else {
    removeTree(tmpDir);
  }
  untrackPath(tmpDir);
}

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
    std::string content;
    if (!readFile(setupPath, &content, &g.Error)) return g;
    std::string setupRel = relPath(settings.Cwd, setupPath);
    ParseResult setup = parse(setupRel, content);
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
  std::string content;
  std::string readErr;
  if (!readFile(filePath, &content, &readErr)) return errored(relPath(settings.Cwd, filePath), readErr);

  std::string rel = relPath(settings.Cwd, filePath);
  ParseResult parsed = parse(rel, content);
  if (!parsed.Error.empty()) return errored(rel, parsed.Error);

  SetupGathering setup = gatherSetup(settings, filePath, parsed.File);
  if (!setup.Error.empty()) return errored(rel, setup.Error);

  CreskFile asRun;
  asRun.Path = rel;
  asRun.Commands = setup.Commands;
  if (settings.Update) {
    // The rewrite below needs the parsed commands as they are.
    asRun.Commands.insert(asRun.Commands.end(), parsed.File.Commands.begin(),
                          parsed.File.Commands.end());
  } else {
    asRun.Commands.insert(asRun.Commands.end(),
                          std::make_move_iterator(parsed.File.Commands.begin()),
                          std::make_move_iterator(parsed.File.Commands.end()));
  }
  asRun.Directives = parsed.File.Directives;
  RunOptions opts;
  opts.CleanEnv = settings.CleanEnv;
  opts.PathDirs = settings.PathDirs;
  opts.EnvVars = mergeEnv(setup, port);
  opts.Timeout = settings.Timeout;
  FileResult ran = runFile(asRun, opts);

  // Only the exit status of a setup command counts, never its output.
  const size_t setupCount = setup.Commands.size();
  for (size_t i = 0; i < setupCount && i < ran.Results.size(); ++i) {
    const Command& c = setup.Commands[i];
    int64_t status = ran.Results[i].ExitCode;
    if (!exitCodeOK(c.ExitCodeType, c.ExitCodeValue, status)) {
      disposeTmpDir(settings, ran.TmpDir);
      return evaluateFile(rel, {},
                          "setup command failed (exit " + std::to_string(status) + "): $ " + c.Cmd);
    }
  }

  // Moved, not copied: the results hold every line the commands printed.
  std::vector<CommandResult> own;
  if (setupCount > 0 && ran.Results.size() >= setupCount) {
    own.assign(std::make_move_iterator(ran.Results.begin() + static_cast<std::ptrdiff_t>(setupCount)),
               std::make_move_iterator(ran.Results.end()));
  } else {
    own = std::move(ran.Results);
  }
  TestResult verdict = evaluateFile(rel, own, ran.Error);

  // Echoed after the whole file ran; one write per line keeps the lines of
  // parallel files whole.
  if (settings.Verbose && ran.Error.empty()) {
    for (const CommandResult& r : own) writeErr(dim("  $ " + r.Command.Cmd + "\n"));
  }
  if (settings.Update && !own.empty()) updateTestFile(rel, filePath, parsed.File, own, content);

  disposeTmpDir(settings, ran.TmpDir);
  return verdict;
}

}  // namespace cresk
