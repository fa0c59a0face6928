/*
 * Wraps text in ANSI styles while the process-wide switch is on. `detectColor` only computes an
 * answer; its caller must store it in `colorEnabled`, and until then text stays plain.
 */
#include "color.h"

#include <cstdlib>

#include "posix/output.h"

namespace cresk {
namespace {

std::string wrap(std::string_view start, std::string_view s) {
  if (!colorEnabled) return std::string(s);
  std::string out;
  // The 4 is the length of the reset sequence appended last.
  out.reserve(start.size() + s.size() + 4);
  out.append(start).append(s).append("\x1b[0m");
  return out;
}

}  // namespace

bool colorEnabled = false;

bool detectColor() {
  const char* noColor = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset.
  if (noColor != nullptr && noColor[0] != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  // Any character device counts, the null device included, not only a terminal.
  return standardOutputIsCharacterDevice();
}

std::string red(std::string_view s) { return wrap("\x1b[31m", s); }
std::string green(std::string_view s) { return wrap("\x1b[32m", s); }
std::string dim(std::string_view s) { return wrap("\x1b[2m", s); }

}  // namespace cresk
