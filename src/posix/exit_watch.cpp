#include "posix/exit_watch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "posix/error.h"

namespace cresk {
namespace {

struct Watcher {
  std::mutex Mutex;
  // The write end of each watched child's pipe, closed once it has ended.
  std::multimap<pid_t, Fd> Watched;
  // Written by the handler (without blocking: a full pipe has a wake-up
  // pending already), read by the thread.
  Pipe Wake;
  bool HandlerInstalled = false;
  bool ThreadRunning = false;
};

// Made once and never destroyed: the thread and the handler may still reach
// it while the process runs its exit handlers.
Watcher& watcher() {
  static Watcher* w = new Watcher;
  return *w;
}

// The handler's only view of the watcher: an atomic int is safe to read in
// a signal handler.
std::atomic<int> wakeFd{-1};

void onChildSignal(int) {
  const int saved = errno;
  const int fd = wakeFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 0;
    [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
  }
  errno = saved;
}

void closeEnded(Watcher& w) {
  char buf[256];
  for (;;) {
    const ssize_t n = read(w.Wake.Read.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the write end is never closed
    std::lock_guard<std::mutex> lock(w.Mutex);
    for (auto it = w.Watched.begin(); it != w.Watched.end();) {
      it = childHasEnded(it->first) ? w.Watched.erase(it) : std::next(it);
    }
  }
}

// The pipe, the handler and the thread, each made once; a part that failed
// is tried again by the next watch. Called with the watcher's lock held.
bool start(Watcher& w, std::string* err, int* errnum) {
  if (!w.Wake.Read.valid()) {
    Pipe wake;
    if (!makePipe(&wake, err, errnum)) return false;
    setNonBlocking(wake.Write.get(), true);
    w.Wake = std::move(wake);
    wakeFd.store(w.Wake.Write.get(), std::memory_order_relaxed);
  }
  if (!w.HandlerInstalled) {
    struct sigaction sa = {};
    sa.sa_handler = onChildSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART: the other threads' reads and writes go on as if nothing
    // happened; their waits (poll) see EINTR, which each handles.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    if (sigaction(SIGCHLD, &sa, nullptr) != 0) {
      *errnum = errno;
      *err = platformError("sigaction", "", *errnum);
      return false;
    }
    w.HandlerInstalled = true;
  }
  if (!w.ThreadRunning) {
    // Every signal blocked in the thread, so that none interrupts it and the
    // interrupt signals keep going to the thread that waits for them.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    try {
      std::thread([&w] { closeEnded(w); }).detach();
      w.ThreadRunning = true;
    } catch (const std::system_error& e) {
      *errnum = e.code().value();
      *err = platformError("pthread_create", "", *errnum);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  return w.ThreadRunning;
}

}  // namespace

bool childHasEnded(pid_t pid) {
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid != 0;
    }
    if (errno != EINTR) return true;  // ECHILD: nothing left to wait for
  }
}

bool watchChildExit(pid_t pid, Fd* readable, std::string* err, int* errnum) {
  Watcher& w = watcher();
  std::lock_guard<std::mutex> lock(w.Mutex);
  if (!start(w, err, errnum)) return false;
  Pipe ends;
  if (!makePipe(&ends, err, errnum)) return false;
  w.Watched.emplace(pid, std::move(ends.Write));
  *readable = std::move(ends.Read);
  // A child that ended before it was watched sent its signal already: one
  // more look finds it.
  const char byte = 0;
  [[maybe_unused]] int64_t ignored = writeSome(w.Wake.Write.get(), &byte, 1);
  return true;
}

void unwatchChildExit(pid_t pid) {
  Watcher& w = watcher();
  std::lock_guard<std::mutex> lock(w.Mutex);
  w.Watched.erase(pid);
}

}  // namespace cresk
