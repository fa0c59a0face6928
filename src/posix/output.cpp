#include "posix/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/cleanup.h"
#include "posix/fd.h"
#include "posix/status_line.h"

namespace cresk {

void writeOut(std::string_view s) {
  const Status written = writeBesideStatusLine(STDOUT_FILENO, s);
  if (!written.failed() || written.code() != EPIPE) return;
  // Nobody reads our report any more (`cresk test | head -n 1`): stop the
  // shells, remove what we made and end as a SIGPIPE would, without a word.
  // Other failures (a full disk) lose only the text, as with any program
  // whose output cannot be stored; the run and its exit status go on.
  endStatusLine();
  cleanupEverything();
  _exit(141);
}

bool standardOutputIsCharacterDevice() {
  struct stat st;
  return fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
}

void writeErr(std::string_view s) { (void)writeBesideStatusLine(STDERR_FILENO, s); }

}  // namespace cresk
