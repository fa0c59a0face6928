#include "output.h"

#include <unistd.h>

#include <cerrno>

#include "cleanup.h"

namespace cresk {
namespace {

// Returns false when the stream is closed or broken.
bool writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void writeOut(std::string_view s) {
  if (writeAll(STDOUT_FILENO, s)) return;
  // Nobody reads our report any more (`cresk test | head -n 1`): stop the
  // shells, remove what we made and end as a SIGPIPE would, without a word.
  cleanupEverything();
  _exit(141);
}

void writeErr(std::string_view s) { writeAll(STDERR_FILENO, s); }

}  // namespace cresk
