#include "driver.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>

#include "admission.h"
#include "discover.h"
#include "duration.h"
#include "fail_fast.h"
#include "format.h"
#include "junit.h"
#include "output_cap.h"
#include "pipeline.h"
#include "progress.h"
#include "posix/cleanup.h"
#include "posix/clock.h"
#include "posix/file.h"
#include "posix/interrupt_note.h"
#include "posix/output.h"
#include "posix/paths.h"
#include "posix/remover.h"
#include "posix/scratch.h"
#include "posix/startup.h"
#include "posix/status_line.h"
#include "runner.h"
#include "shard.h"
#include "shell.h"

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
// The file's wall time goes with it, for the JUnit report.
TestResult runOneGuarded(const RunSettings& settings, const std::string& file, int64_t port) {
  const int64_t startedAt = wallClockSeconds();
  const int64_t start = monotonicNow();
  TestResult t;
  try {
    t = runOne(settings, file, port);
  } catch (const std::exception& e) {
    t.Path = relPath(settings.Cwd, file);
    t.Error = e.what();
  }
  t.Time = monotonicNow() - start;
  t.StartedAt = startedAt;
  return t;
}

// The results of a run about to start: every file not run, until it is
// (an interrupt may come first).
std::vector<TestResult> notRunYet(const std::vector<std::string>& shown) {
  std::vector<TestResult> results(shown.size());
  const int64_t now = wallClockSeconds();
  for (size_t k = 0; k < shown.size(); ++k) {
    TestResult& r = results[k];
    r.Path = shown[k];
    r.StartedAt = now;
    r.Passed = true;  // nothing to report, nothing counted
    r.Skipped = true;
    r.SkipMessage = "not run: the run was interrupted";
  }
  return results;
}

// Marks file k as not run because the run failed fast.
void skipForFailFast(TestResult& r) {
  r.Skipped = true;
  r.SkipMessage = "not run: fail fast";
}

// Failing fast, a file that did not pass is the last to start; once an
// interrupt is pending, none starts. The status line is drawn from the
// runner's waits and after each file.
void runSequential(const RunSettings& settings, const std::vector<std::string>& files,
                   const std::vector<int64_t>& ports, bool failFast, Progress& progress,
                   std::vector<TestResult>& results) {
  RunSettings each = settings;
  if (progress.on()) each.Tick = [&progress](int64_t now) { return progress.tick(now); };
  // The last file has no next one to hide the removal of its directory
  // behind: a thread started for it would only add its own start.
  RunSettings last = each;
  last.RemoveInBackground = false;
  for (size_t k = 0; k < files.size() && !interruptPending(); ++k) {
    results[k] = runOneGuarded(k + 1 == files.size() ? last : each, files[k], ports[k]);
    printDots(results[k]);  // shows progress while later files run
    progress.finished(k, results[k]);
    progress.tick(monotonicNow());
    if (failFast && !results[k].Passed && !results[k].Interrupted) {
      for (size_t rest = k + 1; rest < files.size(); ++rest) skipForFailFast(results[rest]);
      return;
    }
  }
}

// The files of a parallel run whose threads have ended, for the driver's
// thread to join. Room for every file is reserved at the start, and a file
// has one thread at a time, so adding never allocates.
struct Endings {
  std::mutex Mutex;
  std::condition_variable Added;
  std::vector<size_t> Files;
};

// Runs the files at once, as many as the gate admits. The driver's thread
// starts a file's thread when the gate admits it and joins it when it ends,
// so a file waiting for room holds no thread, and only files whose threads
// are alive count as running. A file that found the system out of
// descriptors or processes goes back to the queue to be tried again once
// another file has made room. Failing fast, no file starts after one that
// did not pass; those running finish. Once an interrupt is pending none
// starts either, and the running ones are waited for as they unwind.
void runParallel(const RunSettings& settings, const std::vector<std::string>& files,
                 const std::vector<int64_t>& ports, int64_t jobs, bool failFast,
                 Progress& progress, std::vector<TestResult>& results) {
  // Each thread writes only its own slots; joining it orders those writes
  // before the driver's reads.
  std::vector<std::thread> threads(files.size());
  AdmissionGate gate(files.size(), jobs);
  Endings endings;
  endings.Files.reserve(files.size());
  std::vector<size_t> ended;
  ended.reserve(files.size());

  // A try that found no room stays out of the results until the file gives
  // up: a file waiting to be tried again has not started, for the report
  // of an interrupt that comes meanwhile.
  std::vector<TestResult> turnedAway(files.size());
  auto run = [&](size_t k) {
    TestResult r = runOneGuarded(settings, files[k], ports[k]);
    turnedAway[k].Exhausted = r.Exhausted;
    if (r.Exhausted) {
      turnedAway[k] = std::move(r);
    } else {
      results[k] = std::move(r);
    }
  };
  // A file whose try has ended: done, or back in the queue.
  auto settle = [&](size_t k) {
    if (turnedAway[k].Exhausted) {
      if (gate.exhausted(k)) {
        progress.putBack(k);
        return;
      }
      results[k] = std::move(turnedAway[k]);
    }
    gate.finished();
    progress.finished(k, results[k]);
    if (failFast && !results[k].Passed && !results[k].Interrupted) {
      for (size_t waiting : gate.close()) skipForFailFast(results[waiting]);
    }
  };

  while (!gate.done()) {
    if (interruptPending() && gate.running() == 0) break;
    while (std::optional<size_t> k = interruptPending() ? std::nullopt : gate.admit()) {
      progress.started(*k, monotonicNow());
      try {
        threads[*k] = std::thread([&run, &endings, k = *k] {
          run(k);
          std::lock_guard<std::mutex> lock(endings.Mutex);
          endings.Files.push_back(k);
          endings.Added.notify_one();
        });
      } catch (const std::exception&) {
        // Out of threads (or of memory for one), as a shell can be out of
        // processes. With no other file left to make room, this one runs on
        // this thread.
        if (gate.exhausted(*k)) break;
        run(*k);
        settle(*k);
      }
    }
    // With nothing running, a file put back in the queue has room again.
    if (gate.done() || gate.running() == 0) continue;
    // Until a file ends, waking to draw the status line when it is due.
    for (bool any = false; !any;) {
      const int64_t due = progress.tick(monotonicNow());
      std::unique_lock<std::mutex> lock(endings.Mutex);
      auto added = [&endings] { return !endings.Files.empty(); };
      if (due == INT64_MAX) {
        endings.Added.wait(lock, added);
      } else {
        endings.Added.wait_for(lock, std::chrono::nanoseconds(std::max<int64_t>(due - monotonicNow(), 0)),
                               added);
      }
      any = added();
      if (any) ended.swap(endings.Files);
    }
    for (size_t k : ended) {
      threads[k].join();
      settle(k);
    }
    ended.clear();  // its room goes back to the threads at the next swap
  }
  progress.end();  // before the marks
  for (const TestResult& r : results) printDots(r);
}

// The failure report of each file that did not pass, after an empty line.
// Whole lines only, like everything else on standard output, but many to a
// write: a report of millions of lines would otherwise spend its time in as
// many system calls. Memory that runs out while one is printed cuts that
// report short with a warning line; the others still come. Files that an
// interrupt cut short have none. A pending interrupt stops the reports;
// false then.
bool printFailures(const std::vector<TestResult>& results, DiffStyle style) {
  bool first = true;
  for (const TestResult& r : results) {
    if (interruptPending()) return false;
    if (r.Passed || r.Interrupted) continue;
    if (first) writeOut("\n");
    first = false;
    try {
      writeFailure(r, [](std::string_view piece) { writeOut(piece); }, style);
    } catch (const std::bad_alloc&) {
      // In pieces: building the line could fail as well.
      writeErr("warning: cannot print the failure report of ");
      writeErr(r.Path);
      writeErr(": out of memory\n");
    }
    writeOut("\n");
  }
  return !interruptPending();
}

// What the environment sets for the run, read before any file is found.
struct EnvironmentSettings {
  Shard ThisShard;
  OutputCap Cap;
  int64_t Jobs = 0;
  ShellProgram Shell;
  DiffStyle Diff = DiffStyle::Sections;
  bool FailFast = false;
  bool ProgressAllowed = true;
};

// Reads the sharding variables (touching TEST_SHARD_STATUS_FILE), the
// output cap, the number of jobs, the shell, the report's form of a
// rejected output, fail fast and the status line; false with `err` at the
// first that is invalid.
bool readEnvironmentSettings(EnvironmentSettings* env, std::string* err) {
  if (!parseShard(std::getenv("TEST_TOTAL_SHARDS"), std::getenv("TEST_SHARD_INDEX"), &env->ThisShard,
                  err)) {
    return false;
  }
  // Tells the test runner that this program knows how to shard.
  if (const char* status = std::getenv("TEST_SHARD_STATUS_FILE"); status != nullptr && *status) {
    if (const Status touched = touchFile(status); !touched.ok()) {
      writeErr("warning: cannot touch TEST_SHARD_STATUS_FILE: " + touched.text() + "\n");
    }
  }
  return outputCapFromEnvironment(&env->Cap, err) && jobsFromEnvironment(&env->Jobs, err) &&
         shellFromEnvironment(&env->Shell, err) && diffStyleFromEnvironment(&env->Diff, err) &&
         failFastFromEnvironment(&env->FailFast, err) &&
         progressFromEnvironment(&env->ProgressAllowed, err);
}

// The files this run takes part in, each with its port.
struct Selection {
  std::vector<std::string> Files;
  std::vector<int64_t> Ports;
};

// Of the files found, those that TESTBRIDGE_TEST_ONLY (what Bazel's
// --test_filter sets) keeps by their path as the report shows it, and of
// those this shard's. Each keeps the port of its place in the whole list,
// so that neither the filter nor sharding changes it.
Selection selectFiles(std::vector<std::string> found, const std::string& cwd, const Shard& shard,
                      int64_t portFrom) {
  const char* only = std::getenv("TESTBRIDGE_TEST_ONLY");
  const std::string_view filter = only != nullptr ? only : "";
  PortCounter counter{portFrom};
  Selection mine;
  size_t kept = 0;
  for (std::string& file : found) {
    const int64_t port = counter.take();
    if (!filter.empty() && relPath(cwd, file).find(filter) == std::string::npos) continue;
    if (!inShard(shard, kept++)) continue;
    mine.Files.push_back(std::move(file));
    mine.Ports.push_back(port);
  }
  return mine;
}

// Runs the selected files, one after another or at once; their results in
// file order, a file that did not start marked as skipped. Then waits for
// the scratch directories still being removed.
std::vector<TestResult> runFiles(const RunSettings& settings, const Selection& selection,
                                 const EnvironmentSettings& env) {
  // The guardian must not remove what --keep promises to leave behind.
  setKeepDirectories(settings.Options.Keep);
  // Every file at once holds several descriptors per file; the shells get
  // the original limit back.
  if (settings.Options.Parallel) raiseOpenFileLimit();
  std::vector<std::string> shown;
  shown.reserve(selection.Files.size());
  for (const std::string& f : selection.Files) shown.push_back(relPath(settings.Cwd, f));
  std::vector<TestResult> results = notRunYet(shown);
  // The status line: only on a terminal, for more than one file; what
  // stays on the screen is the run's own output.
  const bool parallel = settings.Options.Parallel;
  Progress progress(env.ProgressAllowed && shown.size() > 1 && standardErrorIsTerminal(), shown,
                    parallel, monotonicNow());
  // The run's scratch directories in one directory of its own, spread so
  // that making one never queues behind another's removal; a kept
  // directory is named where it stands, on its own.
  if (!settings.Options.Keep) openScratchArea();
  if (parallel) {
    runParallel(settings, selection.Files, selection.Ports, env.Jobs, env.FailFast, progress,
                results);
  } else {
    runSequential(settings, selection.Files, selection.Ports, env.FailFast, progress, results);
  }
  finishBackgroundRemovals();
  closeScratchArea();
  progress.end();
  return results;
}

// The end of a run that an interrupt cut short, once all it started has
// unwound: the line of marks ended, the failure reports of the files that
// finished, one line on what was not run, the directories kept of the
// files cut short, and the JUnit report of it all (`junit`, "" for none).
// Nothing of this is cut short by the first signal; a second one ends the
// process.
int endInterrupted(const std::vector<TestResult>& results, DiffStyle diff,
                   const std::string& junit, Duration elapsed) {
  const int sig = takeInterrupt();
  // Nobody reads the report any more: the run ends quietly.
  if (isClosedOutputNote(sig)) return 128 + sig;
  writeOut("\n");
  printFailures(results, diff);
  writeErr(interruptedError(sig) + ": " + std::to_string(countTotals(results).Skipped) +
           " files not run\n");
  for (const TestResult& r : results) {
    if (!r.KeptDir.empty()) writeErr(r.KeptDir + "\n");
  }
  if (!junit.empty()) writeJUnitReport(junit, results, elapsed);
  return 128 + sig;
}

// Ends the marks' line, prints the failure reports and the summary, writes
// the JUnit report when asked; the run's exit status, 1 if any file did
// not pass. An interrupt that comes meanwhile stops the reports of a run
// that is over (the summary and the JUnit report are then left out), and
// the status is 128 plus its number.
int reportRun(const std::vector<TestResult>& results, DiffStyle diff,
              const std::function<Duration()>& elapsed, const std::string& junit) {
  writeOut("\n");
  bool anyFailed = false;
  for (const TestResult& r : results) anyFailed = anyFailed || !r.Passed;
  if (printFailures(results, diff)) {
    try {
      writeOut(formatSummary(results, elapsed()) + "\n");
    } catch (const std::bad_alloc&) {
      writeErr("warning: cannot print the summary: out of memory\n");
    }
    if (!junit.empty()) writeJUnitReport(junit, results, elapsed());
  }
  if (const int sig = takeInterrupt(); sig != 0) {
    if (!isClosedOutputNote(sig)) writeErr(interruptedError(sig) + ": 0 files not run\n");
    return 128 + sig;
  }
  const int64_t notRun = countTotals(results).Skipped;
  if (notRun > 0) writeErr(notRunLine(static_cast<size_t>(notRun)));
  return anyFailed ? 1 : 0;
}

}  // namespace

SuiteOutcome runSuite(const TestOptions& options, const std::vector<std::string>& args) {
  SuiteOutcome outcome;
  Duration timeout = 0;
  if (!parseDuration(options.Timeout, &timeout, &outcome.Error)) return outcome;
  EnvironmentSettings env;
  std::string settingError;
  if (!readEnvironmentSettings(&env, &settingError)) {
    // A bad setting in the environment is one line and no file run.
    writeErr("Error: " + settingError + "\n");
    outcome.ExitStatus = 1;
    return outcome;
  }
  // An extra for CI systems: whether it can be written does not change the
  // verdict. An interrupted run writes it too, with what it knows.
  const std::string junit = junitReportPath(std::getenv("CRESK_JUNIT"), std::getenv("XML_OUTPUT_FILE"));
  std::vector<std::string> found =
      findCreskFiles(args.empty() ? std::vector<std::string>{"."} : args);
  if (interruptPending()) {
    // Which files there are is not known yet: none is counted as not run,
    // and the run has taken no time.
    outcome.ExitStatus = endInterrupted({}, env.Diff, junit, 0);
    return outcome;
  }
  if (found.empty()) {
    writeErr("No .cresk files found\n");
    outcome.ExitStatus = 1;
    return outcome;
  }
  std::string cwd = currentDir();
  const Selection selection = selectFiles(std::move(found), cwd, env.ThisShard, options.PortFrom);

  const auto start = std::chrono::steady_clock::now();
  // Taken after the reports, so their writing counts as part of the run.
  const std::function<Duration()> elapsed = [start] {
    return Duration{std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count()};
  };
  // One file after another, removing a file's scratch directory need not
  // hold up the next file; files run at once each remove their own. One
  // shell at a time can have a roomy output pipe.
  constexpr size_t kSequentialPipeBytes = 256 * 1024;
  const RunSettings settings{.Options = options,
                             .Cwd = std::move(cwd),
                             .Timeout = timeout,
                             .Cap = std::move(env.Cap),
                             .Shell = std::move(env.Shell),
                             .RemoveInBackground = !options.Parallel,
                             .OutputPipeBytes = options.Parallel ? 0 : kSequentialPipeBytes,
                             .Inherited = std::make_shared<const std::vector<std::string>>(
                                 inheritedEnvironment(options.CleanEnv))};
  const std::vector<TestResult> results = runFiles(settings, selection, env);
  outcome.ExitStatus = interruptPending() ? endInterrupted(results, env.Diff, junit, elapsed())
                                          : reportRun(results, env.Diff, elapsed, junit);
  return outcome;
}

}  // namespace cresk
