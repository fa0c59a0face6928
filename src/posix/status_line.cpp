#include "posix/status_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "cresk_features.h"
#include "posix/fd.h"

#if CRESK_HAVE_TIOCGWINSZ
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace cresk {
namespace {

// The terminal's width in columns: the terminal's own word, or COLUMNS, or 80.
size_t terminalColumns() {
#if CRESK_HAVE_TIOCGWINSZ
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  if (const char* columns = std::getenv("COLUMNS")) {
    const long n = std::strtol(columns, nullptr, 10);
    if (n > 0 && n < 10000) return static_cast<size_t>(n);
  }
  return 80;
}

bool isContinuationByte(unsigned char b) { return (b & 0xC0) == 0x80; }

// The line's state, under one lock that every write to the terminal takes.
// Recursive, so that an interrupt acted on inside a write on this thread
// can still end the line.
struct State {
  std::recursive_mutex Mutex;
  std::atomic<bool> Kept{false};  // read without the lock: no line, no lock
  bool Active = false;
  bool Drawn = false;
  StatusPlace Place = StatusPlace::OwnRow;
  bool StdoutShares = false;
  size_t Width = 80;
  // Columns written on the cursor's row since its start, as far as the
  // text tells (escape sequences take none).
  size_t Column = 0;
};

State& state() {
  static State* s = new State;  // never destroyed: an interrupt may come at exit
  return *s;
}

// Where the cursor stands on its row, and whether it waits at the row's end
// for the next character to wrap.
size_t columnOnRow(const State& s) { return s.Column % s.Width; }
bool waitsToWrap(const State& s) { return s.Column > 0 && columnOnRow(s) == 0; }

// Writes the few bytes of an erase whatever signal is pending: the line
// must be gone before an interrupted run says so. A terminal takes them at
// once (one that output is stopped on holds them until it goes on).
void writeThrough(std::string_view text) {
  while (!text.empty()) {
    const Result<size_t> n = writeSome(STDERR_FILENO, text.data(), text.size());
    if (n.status().isInterrupted()) continue;
    if (!n.ok()) return;
    text.remove_prefix(*n);
  }
}

void erase(State& s) {
  // Below: save the cursor, one row down, clear it, back.
  constexpr std::string_view kBelow = "\x1b" "7" "\x1b[B\r\x1b[K\x1b" "8";
  constexpr std::string_view kOwn = "\r\x1b[K";
  writeThrough(s.Place == StatusPlace::BelowCursor ? kBelow : kOwn);
  s.Drawn = false;
}

// Walks `text` as the terminal reads it: each byte that starts a character
// takes a column; a control sequence (ESC [ ... final byte) takes none;
// other control bytes go to `control` (a line break, a tab, a lone ESC).
template <typename Control>
void walkColumns(std::string_view text, size_t* columns, Control control) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
    } else if (b < 0x20 || b == 0x7f) {
      control(b);
    } else if (!isContinuationByte(b)) {
      ++*columns;
    }
  }
}

// Whether writing `text` at the cursor could touch the status line's row.
bool reaches(const State& s, std::string_view text) {
  if (s.Place == StatusPlace::OwnRow) return true;
  if (waitsToWrap(s)) return true;
  size_t columns = 0;
  bool control = false;
  walkColumns(text, &columns, [&control](unsigned char) { control = true; });
  // Ending on the row's last column leaves the cursor waiting to wrap,
  // which the line must not be drawn or erased across.
  return control || columnOnRow(s) + columns >= s.Width;
}

// Follows the cursor's column through `text`.
void advance(State& s, std::string_view text) {
  walkColumns(text, &s.Column, [&s](unsigned char b) {
    if (b == '\n' || b == '\r') s.Column = 0;
    if (b == '\t') s.Column += 8 - s.Column % 8;
  });
}

// Takes the lock unless another thread keeps it for `patience`: a write
// on a terminal whose output is stopped holds it for as long as that
// lasts, and the end of a run must not wait on it. Tries a millisecond
// apart rather than a timed lock: ThreadSanitizer (g++ 12's) does not see
// the clock-based wait that a timed lock takes, and then misreads its
// unlock.
bool lockWithin(std::recursive_mutex& m, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!m.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool standardStreamsShareTerminal() {
  struct stat out;
  struct stat err;
  return isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1 && fstat(STDOUT_FILENO, &out) == 0 &&
         fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

void beginStatusLine(StatusPlace place) {
  State& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.Mutex);
  s.Active = true;
  s.Kept = true;
  s.Drawn = false;
  s.Place = place;
  s.StdoutShares = standardStreamsShareTerminal();
  s.Width = terminalColumns();
  s.Column = 0;
}

void drawStatusLine(std::string_view text) {
  State& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.Mutex);
  if (!s.Active) return;
  s.Width = terminalColumns();
  if (s.Place == StatusPlace::BelowCursor && waitsToWrap(s)) return;
  // Three columns short of the width, so the line never wraps, even with
  // the "^C" that the terminal echoes after it when an interrupt is typed,
  // which the erase then takes away with the line.
  const size_t most = s.Width > 3 ? s.Width - 3 : 0;
  size_t end = 0;
  for (size_t columns = 0; end < text.size(); ++end) {
    if (isContinuationByte(static_cast<unsigned char>(text[end]))) continue;
    if (columns++ == most) break;
  }
  std::string out;
  if (s.Place == StatusPlace::BelowCursor) {
    // Down and back up keeps the column and makes sure there is a row
    // below (the screen scrolls when the cursor is on its last); then
    // save the cursor, draw on that row and come back.
    out = "\x1b" "D" "\x1b" "M" "\x1b" "7" "\x1b[B\r";
  } else {
    out = "\r";
  }
  out.append(text.substr(0, end));
  out += "\x1b[K";
  if (s.Place == StatusPlace::BelowCursor) out += "\x1b" "8";
  // A pending interrupt refuses the write: the screen stays as it was.
  s.Drawn = writeAll(STDERR_FILENO, out).ok() || s.Drawn;
}

void endStatusLine() {
  State& s = state();
  if (!lockWithin(s.Mutex, std::chrono::milliseconds(200))) return;
  std::lock_guard<std::recursive_mutex> lock(s.Mutex, std::adopt_lock);
  if (s.Active && s.Drawn) erase(s);
  s.Active = false;
  s.Kept = false;
}

Status writeBesideStatusLine(int fd, std::string_view text) {
  State& s = state();
  if (!s.Kept) return writeAll(fd, text);
  std::lock_guard<std::recursive_mutex> lock(s.Mutex);
  const bool onTerminal = s.Active && (fd == STDERR_FILENO || s.StdoutShares);
  if (!onTerminal) return writeAll(fd, text);
  if (s.Drawn && reaches(s, text)) erase(s);
  const Status written = writeAll(fd, text);
  advance(s, text);
  return written;
}

}  // namespace cresk
