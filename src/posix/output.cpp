#include "posix/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "posix/fd.h"
#include "posix/interrupt_note.h"
#include "posix/status_line.h"

namespace cresk {

namespace {

std::atomic<bool> outputClosed{false};

}  // namespace

void writeOut(std::string_view s) {
  if (outputClosed.load(std::memory_order_relaxed)) return;
  const Status written = writeBesideStatusLine(STDOUT_FILENO, s);
  if (!written.failed() || written.code() != EPIPE) return;
  // Nobody reads our report any more (`cresk test | head -n 1`): the run
  // unwinds as for an interrupt and ends as a SIGPIPE would, without a
  // word. Other failures (a full disk) lose only the text, as with any
  // program whose output cannot be stored; the run and its exit status go on.
  outputClosed.store(true, std::memory_order_relaxed);
  noteClosedOutput();
}

bool standardOutputIsCharacterDevice() {
  struct stat st;
  return fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
}

void writeErr(std::string_view s) { (void)writeBesideStatusLine(STDERR_FILENO, s); }

}  // namespace cresk
