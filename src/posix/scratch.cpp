#include "posix/scratch.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "posix/cleanup.h"
#include "posix/error.h"
#include "posix/paths.h"

namespace cresk {

bool makeScratchDir(std::string* path, std::string* err, int* errnum) {
  int ignored = 0;
  if (errnum == nullptr) errnum = &ignored;
  *errnum = 0;
  const char* tmp = getenv("TMPDIR");
  std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  // A relative TMPDIR must not make HOME and CRESK_DIR relative.
  std::string absBase;
  if (!absPath(base, &absBase)) {
    *err = "mkdtemp " + base + ": cannot determine the working directory";
    return false;
  }
  std::string templ = joinPath(absBase, "cresk-XXXXXX");
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // Made and tracked under the registry's lock: an interrupt either comes
  // before the directory exists or finds it tracked.
  auto registry = lockCleanupRegistry();
  if (mkdtemp(buf.data()) == nullptr) {
    *errnum = errno;
    *err = platformError("mkdtemp", templ, *errnum);
    return false;
  }
  // mkdtemp's 0700 is subject to the umask; the directory must be exactly 0700.
  chmod(buf.data(), S_IRWXU);
  // Resolved once, so that the shell's working directory (which pwd shows
  // resolved), HOME and CRESK_DIR all name it alike.
  std::string resolved;
  if (!realPath(buf.data(), &resolved, errnum)) {
    *err = platformError("realpath", buf.data(), *errnum);
    rmdir(buf.data());
    return false;
  }
  *path = std::move(resolved);
  trackPath(*path);
  return true;
}

}  // namespace cresk
