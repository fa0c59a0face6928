/*
 * Keeps the process groups and paths that are to go when the program exits, and disposes of them
 * in one final sweep. The sets, the directory switch and their mutex are shared state. The mutex
 * is recursive, so a thread holding the lock from lockCleanupRegistry can still track entries.
 */
#include "cleanup.h"

#include <signal.h>
#include <sys/stat.h>

#include <set>

#include "fs.h"

namespace cresk {
namespace {

std::recursive_mutex registryMutex;
std::set<pid_t> processGroups;
std::set<std::string> paths;
bool keepDirectories = false;

}  // namespace

std::unique_lock<std::recursive_mutex> lockCleanupRegistry() {
  return std::unique_lock<std::recursive_mutex>(registryMutex);
}

void trackProcessGroup(pid_t pgid) {
  std::lock_guard<std::recursive_mutex> lock(registryMutex);
  processGroups.insert(pgid);
}

void untrackProcessGroup(pid_t pgid) {
  std::lock_guard<std::recursive_mutex> lock(registryMutex);
  processGroups.erase(pgid);
}

void trackPath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(registryMutex);
  paths.insert(path);
}

void untrackPath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(registryMutex);
  paths.erase(path);
}

void setKeepDirectories(bool keep) {
  std::lock_guard<std::recursive_mutex> lock(registryMutex);
  keepDirectories = keep;
}

void cleanupEverything() {
  // Deliberately never unlocked: the caller is about to exit, and no runner
  // may start or track anything new in the meantime.
  registryMutex.lock();
  // A negative pid makes kill signal the whole group.
  for (pid_t pgid : processGroups) kill(-pgid, SIGKILL);
  for (const std::string& path : paths) {
    struct stat st;
    // lstat does not follow links, so a symbolic link to a directory still reaches removeTree.
    if (keepDirectories && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    removeTree(path);
  }
}

}  // namespace cresk
