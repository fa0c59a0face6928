/*
 * Walks the null-terminated environ array without copying text; a null environ gives an empty
 * list.
 */
#include "posix/environment.h"

extern char** environ;

namespace cresk {

std::vector<std::string_view> environmentEntries() {
  std::vector<std::string_view> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace cresk
