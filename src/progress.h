// The status line of a run of several files on a terminal: files done of
// all, failed and errored so far, the time since the start and, in a
// parallel run, the file that has been running longest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "types.h"

namespace cresk {

/// CRESK_PROGRESS: "0" keeps the status line off; "1", unset or empty let
/// it show where standard error is a terminal. False, with `err` naming the
/// variable and its value, for anything else.
bool progressFromEnvironment(bool* allowed, std::string* err);

/// The counts and the text of the line, without any terminal.
struct ProgressCounts {
  size_t Done = 0;
  size_t All = 0;
  size_t Failed = 0;   // files that failed
  size_t Errored = 0;  // files that errored
};

/// "3/12 files done, 1 failed, 0 errored, 2.5s", and with an oldest file
/// (not empty) "; running longest: PATH (1.2s)".
std::string progressText(const ProgressCounts& c, Duration elapsed, const std::string& oldest,
                         Duration oldestFor);

/// One run's status line. Only the driver's thread calls it: the files'
/// beginnings and ends as it sees them, and ticks from its waits.
class Progress {
 public:
  /// A line for the files `shown` (their paths as the report shows them)
  /// when `on`; nothing is ever written otherwise. `parallel` names the
  /// oldest running file and keeps the line on a row of its own; one file
  /// after another, it stands below the line of marks.
  Progress(bool on, const std::vector<std::string>& shown, bool parallel, int64_t start);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool on() const { return on_; }

  /// File k started at `now` (parallel runs).
  void started(size_t k, int64_t now);
  /// File k will start again later: it is not running.
  void putBack(size_t k);
  /// File k is done for good with result `r`.
  void finished(size_t k, const TestResult& r);

  /// Draws the line when a tenth of a second has passed since the last
  /// draw (or the start); returns when the next draw is due, INT64_MAX
  /// when the line is off.
  int64_t tick(int64_t now);

  /// Erases the line for good, before the run's own output.
  void end();

 private:
  bool on_;
  bool parallel_;
  const std::vector<std::string>& shown_;
  int64_t start_;
  int64_t due_;
  ProgressCounts counts_;
  std::vector<int64_t> startedAt_;  // -1: not running
};

}  // namespace cresk
