#include "posix/cleanup.h"

#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "posix/guardian.h"
#include "posix/interrupt_note.h"
#include "posix/remove.h"

namespace cresk {
namespace {

struct Registry {
  std::recursive_mutex Mutex;
  std::set<pid_t> ProcessGroups;
  std::map<std::string, std::optional<DirIdentity>> Paths;
  std::vector<std::string> Containers;  // in the order tracked
};

// Made once and never destroyed: another thread may still reach it while
// the process runs its exit handlers.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

std::unique_lock<std::recursive_mutex> lockCleanupRegistry() {
  return std::unique_lock<std::recursive_mutex>(registry().Mutex);
}

void trackProcessGroup(pid_t pgid) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.Mutex);
  r.ProcessGroups.insert(pgid);
  guardProcessGroup(pgid);
  killGroupOnSecondSignal(pgid);
}

void untrackProcessGroup(pid_t pgid) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.Mutex);
  forgetGroupOnSecondSignal(pgid);
  if (r.ProcessGroups.erase(pgid) != 0) releaseProcessGroup(pgid);
}

void trackPath(const std::string& path, const DirIdentity* made) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.Mutex);
  r.Paths[path] = made != nullptr ? std::optional<DirIdentity>(*made) : std::nullopt;
  // Only directories go to the guardian: a file tracked here may be the one
  // copy of a text whose rewrite a SIGKILL cut short.
  if (made != nullptr) guardDirectory(path, *made);
}

void untrackPath(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.Mutex);
  const auto it = r.Paths.find(path);
  if (it == r.Paths.end()) return;
  if (it->second) releaseDirectory(path);
  r.Paths.erase(it);
}

void trackContainer(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.Mutex);
  r.Containers.push_back(path);
  guardContainer(path);
}

void untrackContainer(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.Mutex);
  if (std::erase(r.Containers, path) != 0) releaseContainer(path);
}

void setKeepDirectories(bool keep) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.Mutex);
  guardianKeepsDirectories(keep);
}

bool pathsLeftToUndo() {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.Mutex);
  return !r.Paths.empty();
}

}  // namespace cresk
