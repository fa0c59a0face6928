#include "driver.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <string_view>
#include <thread>

#include "cleanup.h"
#include "discover.h"
#include "duration.h"
#include "format.h"
#include "output.h"
#include "paths.h"
#include "pipeline.h"
#include "process.h"
#include "remover.h"

namespace cresk {
namespace {

// Hands out PORT numbers by file position. After the top of the int64 range
// it stops offering rather than wrap around.
struct PortCounter {
  int64_t next;

  int64_t take() {
    int64_t port = next;
    if (next > 0) next = next == INT64_MAX ? 0 : next + 1;
    return port;
  }
};

// runOne, with an exception from below (out of memory, threads or other
// resources) turned into this file's error instead of ending the run.
TestResult runOneGuarded(const RunSettings& settings, const std::string& file, int64_t port) {
  try {
    return runOne(settings, file, port);
  } catch (const std::exception& e) {
    TestResult t;
    t.Path = relPath(settings.Cwd, file);
    t.Error = e.what();
    return t;
  }
}

std::vector<TestResult> runSequential(const RunSettings& settings,
                                      const std::vector<std::string>& files, PortCounter ports) {
  std::vector<TestResult> results;
  results.reserve(files.size());
  for (const std::string& file : files) {
    results.push_back(runOneGuarded(settings, file, ports.take()));
    printDots(results.back());  // shows progress while later files run
  }
  return results;
}

std::vector<TestResult> runParallel(const RunSettings& settings,
                                    const std::vector<std::string>& files, PortCounter ports) {
  // Each task writes only its own slot; the joins below order those writes
  // before the reads, so no lock is needed.
  std::vector<TestResult> slots(files.size());
  std::vector<std::thread> tasks;
  tasks.reserve(files.size());
  for (size_t k = 0; k < files.size(); ++k) {
    int64_t port = ports.take();
    try {
      tasks.emplace_back(
          [&settings, &files, &slots, k, port] { slots[k] = runOneGuarded(settings, files[k], port); });
    } catch (const std::system_error&) {
      // Out of threads: this file runs here and now instead, so it is still
      // tested; the remaining files try for a thread of their own again.
      slots[k] = runOneGuarded(settings, files[k], port);
    }
  }
  for (std::thread& t : tasks) t.join();
  for (const TestResult& r : slots) printDots(r);
  return slots;
}

}  // namespace

SuiteOutcome runSuite(const TestFlags& flags, const std::vector<std::string>& args) {
  SuiteOutcome outcome;
  Duration timeout = 0;
  if (!parseDuration(flags.Timeout, &timeout, &outcome.Error)) return outcome;

  std::vector<std::string> paths = args;
  if (paths.empty()) paths.push_back(".");
  std::vector<std::string> files = findCreskFiles(paths);
  if (files.empty()) {
    writeErr("No .cresk files found\n");
    outcome.ExitStatus = 1;
    return outcome;
  }

  const auto start = std::chrono::steady_clock::now();
  RunSettings settings;
  settings.Cwd = currentDir();
  settings.CleanEnv = flags.CleanEnv;
  settings.PathDirs = flags.Path;
  settings.Timeout = timeout;
  settings.Keep = flags.Keep;
  settings.Verbose = flags.Verbose;
  settings.Update = flags.Update;
  // One file after another, removing a file's scratch directory need not
  // hold up the next file; files run at once each remove their own.
  settings.RemoveInBackground = !flags.Parallel;

  // An interrupt must not remove what --keep promises to leave behind.
  setKeepDirectories(flags.Keep);
  // Every file at once holds several descriptors per file; the shells get
  // the original limit back.
  if (flags.Parallel) raiseOpenFileLimit();
  PortCounter ports{flags.PortFrom};
  std::vector<TestResult> results =
      flags.Parallel ? runParallel(settings, files, ports) : runSequential(settings, files, ports);
  finishBackgroundRemovals();
  writeOut("\n");

  bool anyFailed = false;
  for (const TestResult& r : results) {
    if (r.Passed) continue;
    if (!anyFailed) writeOut("\n");
    anyFailed = true;
    // Line by line, like everything else on standard output.
    const std::string report = formatFailure(r) + "\n";
    for (size_t from = 0; from < report.size();) {
      size_t end = report.find('\n', from) + 1;
      writeOut(std::string_view(report).substr(from, end - from));
      from = end;
    }
    writeOut("\n");
  }

  // Taken after the reports, so their writing counts as part of the run.
  Duration elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  writeOut(formatSummary(results, elapsed) + "\n");
  outcome.ExitStatus = anyFailed ? 1 : 0;
  return outcome;
}

std::string runTests(const TestFlags& flags, const std::vector<std::string>& args) {
  SuiteOutcome outcome = runSuite(flags, args);
  if (!outcome.Error.empty()) return outcome.Error;
  // Everything has been written with unbuffered writes already.
  if (outcome.ExitStatus != 0) std::exit(outcome.ExitStatus);
  return "";
}

}  // namespace cresk
