#include "posix/scratch.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "posix/cleanup.h"
#include "posix/error.h"
#include "posix/output.h"
#include "posix/paths.h"
#include "posix/remover.h"

namespace cresk {

Status ScratchDir::make() {
  const char* tmp = getenv("TMPDIR");
  std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  // A relative TMPDIR must not make HOME and CRESK_DIR relative.
  const Result<std::string> absBase = absPath(base);
  if (!absBase.ok()) return Status::refused("mkdtemp", base, "cannot determine the working directory");
  std::string templ = joinPath(*absBase, "cresk-XXXXXX");
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // Made and tracked under the registry's lock: an interrupt either comes
  // before the directory exists or finds it tracked.
  auto registry = lockCleanupRegistry();
  if (mkdtemp(buf.data()) == nullptr) return Status::fromErrno("mkdtemp", templ);
  // mkdtemp's 0700 is subject to the umask; the directory must be exactly 0700.
  chmod(buf.data(), S_IRWXU);
  // Resolved once, so that the shell's working directory (which pwd shows
  // resolved), HOME and CRESK_DIR all name it alike.
  Result<std::string> resolved = realPath(buf.data());
  if (!resolved.ok()) {
    rmdir(buf.data());
    return resolved.status();
  }
  // What the directory is, taken before any command could mount something
  // over it or put something else in its place.
  const Result<DirIdentity> made = identifyDirectory(*resolved);
  if (!made.ok()) {
    rmdir(buf.data());
    return made.status();
  }
  made_ = *made;
  path_ = std::move(*resolved);
  trackPath(path_, &made_);
  return {};
}

void ScratchDir::disposeAs(ScratchDisposal how) noexcept {
  if (path_.empty()) return;
  try {
    switch (how) {
      case ScratchDisposal::Keep:
        writeErr(path_ + "\n");
        break;
      case ScratchDisposal::RemoveInBackground:
        removeTreeInBackground(path_, made_);  // untracks it once it is gone
        path_.clear();
        return;
      case ScratchDisposal::Remove:
        removeTree(path_, made_);
        break;
    }
  } catch (...) {
    // Out of memory for a copy of the path or the line: the interrupt
    // registry still removes it at an interrupt.
    path_.clear();
    return;
  }
  untrackPath(path_);
  path_.clear();
}

}  // namespace cresk
