#include "posix/exit_watch.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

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
  bool ThreadRunning = false;
  bool HandlerInstalled = false;
};

// Made once and never destroyed: the thread and the handler may still reach
// it while the process runs its exit handlers.
Watcher& watcher() {
  static Watcher* w = new Watcher;
  return *w;
}

// The thread that looks, for the handler: set once, before the handler is
// installed (an atomic is safe to read in a signal handler).
pthread_t watchThread;
std::atomic<bool> watchThreadKnown{false};

// A SIGCHLD taken by any other thread is passed on to the watching thread,
// which keeps it blocked and takes it with sigwait; pthread_kill is
// async-signal-safe, and signals that arrive while it looks are merged into
// one more look.
void onChildSignal(int) {
  const int saved = errno;
  if (watchThreadKnown.load(std::memory_order_acquire)) pthread_kill(watchThread, SIGCHLD);
  errno = saved;
}

[[noreturn]] void closeEnded(Watcher& w) {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  for (;;) {
    int sig = 0;
    if (sigwait(&chld, &sig) != 0) continue;
    std::lock_guard<std::mutex> lock(w.Mutex);
    for (auto it = w.Watched.begin(); it != w.Watched.end();) {
      it = childHasEnded(it->first) ? w.Watched.erase(it) : std::next(it);
    }
  }
}

// The thread and the handler, each made once; a part that failed is tried
// again by the next watch. Called with the watcher's lock held. No
// descriptor is needed, so a shell needs no more of them than with a pidfd.
Status start(Watcher& w) {
  if (!w.ThreadRunning) {
    // Every signal blocked in the thread, SIGCHLD for its sigwait, the
    // others so that the interrupt signals go to the threads that run.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    Status failed;
    try {
      std::thread thread([&w] { closeEnded(w); });
      watchThread = thread.native_handle();
      thread.detach();
      watchThreadKnown.store(true, std::memory_order_release);
      w.ThreadRunning = true;
    } catch (const std::system_error& e) {
      failed = Status::failure("pthread_create", "", e.code().value());
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (!w.ThreadRunning) return failed;
  }
  if (!w.HandlerInstalled) {
    struct sigaction sa = {};
    sa.sa_handler = onChildSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART: the other threads' reads and writes go on as if nothing
    // happened; their waits (poll) see EINTR, which each handles.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    if (sigaction(SIGCHLD, &sa, nullptr) != 0) return Status::fromErrno("sigaction");
    w.HandlerInstalled = true;
  }
  return {};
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

Status watchChildExit(pid_t pid, Fd* readable) {
  Watcher& w = watcher();
  std::lock_guard<std::mutex> lock(w.Mutex);
  if (Status started = start(w); !started.ok()) return started;
  Result<Pipe> made = makePipe();
  if (!made.ok()) return made.status();
  Pipe& ends = *made;
  w.Watched.emplace(pid, std::move(ends.Write));
  *readable = std::move(ends.Read);
  // A child that ended before it was watched sent its signal already: one
  // more look finds it.
  pthread_kill(watchThread, SIGCHLD);
  return {};
}

void unwatchChildExit(pid_t pid) {
  Watcher& w = watcher();
  std::lock_guard<std::mutex> lock(w.Mutex);
  w.Watched.erase(pid);
}

}  // namespace cresk
