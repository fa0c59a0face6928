#include "output.h"

#include <unistd.h>

#include "cleanup.h"
#include "process.h"

namespace cresk {

void writeOut(std::string_view s) {
  if (writeAll(STDOUT_FILENO, s)) return;
  // Nobody reads our report any more (`cresk test | head -n 1`): stop the
  // shells, remove what we made and end as a SIGPIPE would, without a word.
  cleanupEverything();
  _exit(141);
}

void writeErr(std::string_view s) { writeAll(STDERR_FILENO, s); }

}  // namespace cresk
