/*
 * Keeps the counts and start times behind the status line and turns them into its text, while
 * status_line does the terminal work. The constructor begins the line, started, putBack and
 * finished update the state without drawing, and tick draws it once it is due. When the line is
 * off, counts still change but the terminal is left alone.
 */
#include "progress.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "posix/status_line.h"

namespace cresk {
namespace {

// At most ten draws a second.
constexpr int64_t kRedrawEvery = 100'000'000;

std::string tenths(Duration d) {
  char buf[32];
  // The integer division drops what is below a tenth, so 2,570,000,000 ns gives 25 and prints as
  // 2.5s, not 2.6s.
  std::snprintf(buf, sizeof buf, "%.1fs", static_cast<double>(d / 100'000'000) / 10.0);
  return buf;
}

}  // namespace

bool progressFromEnvironment(bool* allowed, std::string* err) {
  *allowed = true;
  const char* value = std::getenv("CRESK_PROGRESS");
  if (value == nullptr || *value == '\0') return true;
  const std::string_view text = value;
  if (text == "1" || text == "0") {
    *allowed = text == "1";
    return true;
  }
  *err = "invalid CRESK_PROGRESS \"" + std::string(text) + "\": want 1 or 0";
  return false;
}

std::string progressText(const ProgressCounts& c, Duration elapsed, const std::string& oldest,
                         Duration oldestFor) {
  std::string text = std::to_string(c.Done) + "/" + std::to_string(c.All) + " files done, " +
                     std::to_string(c.Failed) + " failed, " + std::to_string(c.Errored) +
                     " errored, " + tenths(elapsed);
  if (!oldest.empty()) text += "; running longest: " + oldest + " (" + tenths(oldestFor) + ")";
  return text;
}

Progress::Progress(bool on, const std::vector<std::string>& shown, bool parallel, int64_t start)
    : on_(on), parallel_(parallel), shown_(shown), start_(start), due_(start + kRedrawEvery) {
  // `shown_` is a reference, so the caller's vector must outlive this object.
  counts_.All = shown.size();
  if (!on_) return;
  // Sized only here, which is why started and putBack test both flags before they index it.
  if (parallel_) startedAt_.assign(shown.size(), -1);
  // One file after another, the marks grow on the cursor's row whenever
  // they reach this terminal; the line keeps below them.
  const bool marksHere = !parallel_ && standardStreamsShareTerminal();
  beginStatusLine(marksHere ? StatusPlace::BelowCursor : StatusPlace::OwnRow);
}

Progress::~Progress() { end(); }

void Progress::started(size_t k, int64_t now) {
  if (parallel_ && on_) startedAt_[k] = now;
}

void Progress::putBack(size_t k) {
  if (parallel_ && on_) startedAt_[k] = -1;
}

void Progress::finished(size_t k, const TestResult& r) {
  putBack(k);
  ++counts_.Done;
  // A file with an error counts as errored alone, even though it did not pass either.
  if (!r.Error.empty()) {
    ++counts_.Errored;
  } else if (!r.Passed) {
    ++counts_.Failed;
  }
}

int64_t Progress::tick(int64_t now) {
  if (!on_) return INT64_MAX;
  if (now < due_) return due_;
  std::string oldest;
  Duration oldestFor = 0;
  if (parallel_) {
    int64_t first = INT64_MAX;
    size_t at = 0;
    for (size_t k = 0; k < startedAt_.size(); ++k) {
      // The strict comparison lets the lowest index win when start times are equal.
      if (startedAt_[k] >= 0 && startedAt_[k] < first) {
        first = startedAt_[k];
        at = k;
      }
    }
    if (first != INT64_MAX) {
      oldest = shown_[at];
      oldestFor = now - first;
    }
  }
  drawStatusLine(progressText(counts_, now - start_, oldest, oldestFor));
  // Counted from this draw, not from the missed due time, so a late tick is not followed by a
  // burst.
  due_ = now + kRedrawEvery;
  return due_;
}

void Progress::end() {
  if (!on_) return;
  // Cleared first, so the destructor's call after an explicit end does nothing.
  on_ = false;
  endStatusLine();
}

}  // namespace cresk
