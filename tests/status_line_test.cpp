#include "posix/status_line.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "posix/interrupt_note.h"
#include "test_support.h"

namespace cresk {
namespace {

constexpr size_t kWidth = 10;

// A terminal of kWidth columns and as many rows as it needs, reading what
// the status line and the writes beside it send: printable bytes (wrapping
// at the last column, as xterm does, once the next one comes), CR, LF
// (with CR, as the terminal's usual output mode adds it), the
// index and reverse index, saving and restoring the cursor, CSI B and K; a
// colour sequence is ignored.
class Screen {
 public:
  void feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char b = bytes[i];
      if (b == '\r') {
        col_ = 0;
        pending_ = false;
      } else if (b == '\n') {
        col_ = 0;  // as a terminal that adds CR before LF (ONLCR)
        down();
      } else if (b == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] != '[') {
        const char op = bytes[++i];
        if (op == 'D') down();
        if (op == 'M') {
          if (row_ > 0) --row_;
          pending_ = false;
        }
        if (op == '7') saved_ = {row_, col_, pending_};
        // Whether a restored cursor still waits to wrap differs between
        // terminals: taken here as it does not.
        if (op == '8') std::tie(row_, col_, std::ignore) = saved_;
        if (op == '8') pending_ = false;
      } else if (b == '\x1b') {
        size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
        if (bytes[end] == 'B') down();
        if (bytes[end] == 'K') line().resize(std::min(line().size(), col_));
        i = end;
      } else {
        if (pending_) {
          down();
          col_ = 0;
        }
        std::string& l = line();
        if (l.size() <= col_) l.resize(col_ + 1, ' ');
        l[col_] = b;
        pending_ = col_ + 1 == kWidth;
        if (!pending_) ++col_;
      }
    }
  }
  /// The rows, without trailing blanks or blank rows at the end.
  std::vector<std::string> text() const {
    std::vector<std::string> out = rows_;
    for (std::string& l : out) l.erase(l.find_last_not_of(' ') + 1);
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }
  /// The row below the cursor.
  std::string below() const { return row_ + 1 < rows_.size() ? rows_[row_ + 1] : ""; }
  /// The rows without the one below the cursor.
  std::vector<std::string> textAbove() const {
    Screen copy = *this;
    if (row_ + 1 < copy.rows_.size()) copy.rows_.erase(copy.rows_.begin() + static_cast<long>(row_) + 1);
    return copy.text();
  }

 private:
  void down() {
    ++row_;
    pending_ = false;
  }
  std::string& line() {
    if (rows_.size() <= row_) rows_.resize(row_ + 1);
    return rows_[row_];
  }
  std::vector<std::string> rows_;
  size_t row_ = 0;
  size_t col_ = 0;
  bool pending_ = false;
  std::tuple<size_t, size_t, bool> saved_{0, 0, false};
};

// Standard error (and standard output, when asked) on a pseudo-terminal of
// kWidth columns for the test's length; what reaches it is read back.
class OnTerminal {
 public:
  explicit OnTerminal(bool stdoutToo) : columns_("COLUMNS", "10") {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    winsize size{};
    size.ws_col = kWidth;
    size.ws_row = 24;
    ioctl(master_, TIOCSWINSZ, &size);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    termios mode{};
    tcgetattr(slave_, &mode);
    cfmakeraw(&mode);  // the bytes as written, no CR added before LF
    tcsetattr(slave_, TCSANOW, &mode);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    savedErr_ = dup(STDERR_FILENO);
    dup2(slave_, STDERR_FILENO);
    if (stdoutToo) {
      savedOut_ = dup(STDOUT_FILENO);
      dup2(slave_, STDOUT_FILENO);
    }
  }
  ~OnTerminal() {
    endStatusLine();
    dup2(savedErr_, STDERR_FILENO);
    close(savedErr_);
    if (savedOut_ >= 0) {
      dup2(savedOut_, STDOUT_FILENO);
      close(savedOut_);
    }
    close(slave_);
    close(master_);
  }
  /// What reached the terminal since the last call.
  std::string read() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  /// One read's worth of it, so that a writer that keeps up is not
  /// drained to its end.
  std::string readSome() {
    char buf[64];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  testing_support::ScopedEnv columns_;
  int master_ = -1;
  int slave_ = -1;
  int savedErr_ = -1;
  int savedOut_ = -1;
};

// The run's own writes: marks on standard output across several rows, a
// warning on standard error among them, then the end of the line of marks.
struct Write {
  int Fd;
  std::string Text;
};
std::vector<Write> runWrites() {
  std::vector<Write> w;
  // Marks of their own each, so that one written over another shows.
  auto mark = [](int k) { return std::string(1, static_cast<char>('a' + k % 26)); };
  for (int k = 0; k < 27; ++k) w.push_back({STDOUT_FILENO, k % 5 == 4 ? "\x1b[31m" + mark(k) + "\x1b[0m" : mark(k)});
  w.push_back({STDERR_FILENO, "warn: x\n"});
  for (int k = 27; k < 40; ++k) w.push_back({STDOUT_FILENO, mark(k)});
  return w;
}

TEST(StatusLine, BelowTheMarksTheRowsAreTheRunsOwnAtEveryMoment) {
  Screen plain;
  OnTerminal tty(true);
  ASSERT_TRUE(standardErrorIsTerminal());
  ASSERT_TRUE(standardStreamsShareTerminal());
  Screen screen;
  beginStatusLine(StatusPlace::BelowCursor);
  size_t shown = 0;
  int k = 0;
  for (const Write& w : runWrites()) {
    // Drawn before every write, also where the cursor waits at a row's end.
    drawStatusLine("12/40 files done");
    screen.feed(tty.read());
    // Cut three columns short of the width, so that it never wraps; not
    // drawn while the cursor waits to wrap.
    if (screen.below() == "12/40 f") ++shown;
    ASSERT_TRUE(writeBesideStatusLine(w.Fd, w.Text).ok());
    screen.feed(tty.read());
    plain.feed(w.Text);
    ++k;
    // At every moment the rows are the run's own, the line aside.
    ASSERT_EQ(screen.textAbove(), plain.text()) << "after write " << k;
    const std::string below = screen.below();
    ASSERT_TRUE(below.empty() || below == "12/40 f") << "after write " << k << ": " << below;
  }
  EXPECT_GT(shown, 30u);
  plain.feed("\nsummary\n");
  endStatusLine();
  ASSERT_TRUE(writeBesideStatusLine(STDOUT_FILENO, "\nsummary\n").ok());
  screen.feed(tty.read());
  EXPECT_EQ(screen.text(), plain.text());
}

TEST(StatusLine, OnItsOwnRowItGoesBeforeEachWriteAndAtTheEnd) {
  OnTerminal tty(false);
  ASSERT_FALSE(standardStreamsShareTerminal());
  Screen screen;
  beginStatusLine(StatusPlace::OwnRow);
  drawStatusLine("1/2");
  screen.feed(tty.read());
  EXPECT_EQ(screen.text(), std::vector<std::string>{"1/2"});
  ASSERT_TRUE(writeBesideStatusLine(STDERR_FILENO, "warning\n").ok());
  drawStatusLine("2/2");
  screen.feed(tty.read());
  EXPECT_EQ(screen.text(), (std::vector<std::string>{"warning", "2/2"}));
  endStatusLine();
  drawStatusLine("after the end");  // nothing
  screen.feed(tty.read());
  EXPECT_EQ(screen.text(), std::vector<std::string>{"warning"});
}

// In a process of its own: the interrupt note is the process's, and a run
// in this one (the driver's tests) may have taken it for good.
TEST(StatusLine, APendingInterruptKeepsItFromBeingDrawnButNotFromGoing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [] {
    OnTerminal tty(false);
    Screen screen;
    beginStatusLine(StatusPlace::OwnRow);
    drawStatusLine("1/2");
    noteInterrupt(SIGINT);
    drawStatusLine("2/2");
    screen.feed(tty.read());
    if (screen.text() != std::vector<std::string>{"1/2"}) _exit(2);
    // The run's report of the interrupt comes after the line has gone.
    endStatusLine();
    screen.feed(tty.read());
    if (takeInterrupt() != SIGINT) _exit(3);
    _exit(screen.text().empty() ? 0 : 4);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// Another thread's write that the terminal holds (nobody reads it, as when
// its output is stopped) keeps the line's lock: the end gives up on it
// instead of waiting for good, and a later end, once the write has gone,
// ends the line.
TEST(StatusLine, ItsEndDoesNotWaitOnAWriteTheTerminalHolds) {
  OnTerminal tty(false);
  // What reaches the terminal until it ends with `end`: bytes come through
  // a moment after they are written.
  auto readThrough = [&tty](std::string_view end) {
    std::string seen;
    for (int k = 0; k < 3000 && !seen.ends_with(end); ++k) {
      seen += tty.read();
      if (!seen.ends_with(end)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
  };
  beginStatusLine(StatusPlace::OwnRow);
  drawStatusLine("1/2");
  ASSERT_TRUE(readThrough("\r1/2\x1b[K").ends_with("1/2\x1b[K"));
  std::atomic<bool> written{false};
  std::thread writer([&written] {
    // Far more than a terminal's buffer takes.
    (void)writeBesideStatusLine(STDERR_FILENO, std::string(size_t{1} << 20, 'x'));
    written = true;
  });
  // Once its first bytes arrive, the writer holds the lock.
  for (int k = 0; k < 3000 && tty.readSome().find('x') == std::string::npos; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  endStatusLine();
  EXPECT_FALSE(written);
  while (!written) {
    (void)tty.read();
    std::this_thread::yield();
  }
  writer.join();
  // The line was kept, so it is drawn and the next end erases it.
  drawStatusLine("2/2");
  endStatusLine();
  const std::string seen = readThrough("\r2/2\x1b[K\r\x1b[K");
  EXPECT_TRUE(seen.ends_with("\r2/2\x1b[K\r\x1b[K"));
}

}  // namespace
}  // namespace cresk
