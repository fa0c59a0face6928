#include "posix/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "posix/guardian.h"
#include "posix/interrupt_note.h"
#include "posix/paths.h"
#include "posix/remove.h"

namespace cresk {
namespace {

// Where there is no eventfd, the wake-up is a FIFO opened for reading and
// writing at once: one descriptor that the handler writes to and the waits
// poll (POSIX leaves such an open to the system; those this path is for
// allow it). It is made in a directory of its own and unlinked at once.
// The guardian is told of that directory before it exists and removes it
// with the FIFO in it, so that a SIGKILL meanwhile leaves neither. -1 when
// it cannot be had.
int openWakeFifo() {
  // Absolute: the guardian works from /.
  const TempDirectory tmp = tempDirectory();
  if (tmp.Absolute.empty()) return -1;
  std::string dir = joinPath(tmp.Absolute, "cresk-wake-XXXXXX");
  PendingDirectory pending;
  if (!pending.make(dir.data()).ok()) return -1;
  const Result<DirIdentity> made = identifyDirectory(dir);
  if (!made.ok()) {
    rmdir(dir.c_str());
    return -1;
  }
  guardDirectory(dir, *made);
  const std::string fifo = joinPath(dir, "w");
  int fd = -1;
  if (mkfifo(fifo.c_str(), S_IRUSR | S_IWUSR) == 0) {
    fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    unlink(fifo.c_str());
  }
  rmdir(dir.c_str());
  releaseDirectory(dir);
  return fd;
}

}  // namespace

void handleInterrupts() {
  // Held back until the handler is in place: the wake-up may take a few
  // calls to make.
  sigset_t all;
  sigemptyset(&all);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&all, sig);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  prepareInterruptWake(openWakeFifo);
  // A signal that was ignored when we started (nohup, a background job of
  // a non-interactive shell) stays ignored, as it does for any well-behaved
  // program.
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&handled, sig);
  }
  struct sigaction act = {};
  act.sa_handler = noteInterrupt;
  act.sa_mask = handled;
  // No SA_RESTART: a blocking write that the signal cuts short returns, and
  // the writer looks at the note.
  act.sa_flags = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&handled, sig) == 1) sigaction(sig, &act, nullptr);
  }
  // Blocked by whoever started us, they would never reach the handler;
  // one ignored at the start stays ignored, blocked or not.
  pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
}

}  // namespace cresk
