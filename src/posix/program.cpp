#include "posix/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/error.h"
#include "posix/paths.h"

namespace cresk {
namespace {

// 0 when `path` is a regular file this process may execute; otherwise the
// stat's error number, or EACCES for a directory, a device or a file
// without the right to execute it.
int executableError(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return EACCES;
  return 0;
}

}  // namespace

Result<std::string> findProgram(std::string_view name, std::string_view searchPath) {
  std::string found;
  if (name.find('/') != std::string_view::npos) {
    const int e = executableError(std::string(name));
    if (e == EACCES) return Status::refused("", "", "not an executable file");
    if (e != 0) return Status::failure("", "", e);
    found = std::string(name);
  } else {
    // Like execvp: a candidate that is missing or cannot be executed
    // passes the search on to the next entry.
    bool any = false;
    for (size_t start = 0; !any && start <= searchPath.size();) {
      size_t end = searchPath.find(':', start);
      if (end == std::string_view::npos) end = searchPath.size();
      const std::string_view dir = searchPath.substr(start, end - start);
      found = joinPath(dir.empty() ? "." : dir, name);
      any = executableError(found) == 0;
      start = end + 1;
    }
    if (name.empty() || !any) return Status::refused("", "", "not found in PATH");
  }
  Result<std::string> path = absPath(found);
  if (!path.ok()) return Status::refused("", "", "the working directory cannot be determined");
  return path;
}

}  // namespace cresk
