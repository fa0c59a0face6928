#include "posix/cleanup.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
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
  bool KeepDirectories = false;
  bool Interrupted = false;
  int StartsUnderWay = 0;
  std::condition_variable_any StartEnded;
};

// How long the clean-up waits for the shells being started to be tracked.
// A start ends as soon as the new process has executed its program or failed
// to, so this bounds only a system that has stopped making progress.
constexpr std::chrono::seconds kStartWait{2};

// SIGKILL is only queued when kill returns: a shell in the middle of a
// system call may still finish it, and a file it creates after its scratch
// directory was listed would keep the directory. Each group's leader is this
// process's child, so its end can be seen without reaping it; the wait is
// bounded, for a leader that another thread reaped or that cannot die.
void awaitLeaders(const std::set<pid_t>& leaders) {
  const struct timespec rest = {0, 1'000'000};
  for (int round = 0; round < 200; ++round) {
    bool running = false;
    for (pid_t pid : leaders) {
      siginfo_t info = {};
      const int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
      // ECHILD: reaped already, or not ours to wait for.
      if ((r == 0 && info.si_pid == 0) || (r != 0 && errno == EINTR)) running = true;
    }
    if (!running) return;
    nanosleep(&rest, nullptr);
  }
}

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

void beginTrackedStart() {
  Registry& r = registry();
  std::unique_lock<std::recursive_mutex> lock(r.Mutex);
  // The clean-up holds the registry for good once it has
  // waited; until then nothing new may start.
  r.StartEnded.wait(lock, [&r] { return !r.Interrupted; });
  ++r.StartsUnderWay;
}

void endTrackedStart(pid_t pgid) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.Mutex);
  if (pgid > 0) {
    r.ProcessGroups.insert(pgid);
    guardProcessGroup(pgid);
    killGroupOnSecondSignal(pgid);
  }
  --r.StartsUnderWay;
  r.StartEnded.notify_all();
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
  r.KeepDirectories = keep;
  guardianKeepsDirectories(keep);
}

bool pathsLeftToUndo() {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.Mutex);
  return !r.Paths.empty();
}

void cleanupEverything() {
  Registry& r = registry();
  // Deliberately never unlocked: the caller is about to exit, and no runner
  // may start or track anything new in the meantime. Shells being started
  // are let through first, so that their groups are tracked and killed.
  std::unique_lock<std::recursive_mutex> lock(r.Mutex);
  r.Interrupted = true;
  r.StartEnded.wait_for(lock, kStartWait, [&r] { return r.StartsUnderWay == 0; });
  lock.release();
  for (pid_t pgid : r.ProcessGroups) kill(-pgid, SIGKILL);
  awaitLeaders(r.ProcessGroups);
  for (const auto& [path, made] : r.Paths) {
    struct stat st;
    if (r.KeepDirectories && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (made) {
      removeTree(path, *made);
    } else {
      removeTree(path);
    }
  }
  for (auto it = r.Containers.rbegin(); it != r.Containers.rend(); ++it) rmdir(it->c_str());
  dismissGuardian();
}

}  // namespace cresk
