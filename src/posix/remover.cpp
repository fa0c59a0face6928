#include "posix/remover.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "posix/cleanup.h"
#include "posix/remove.h"

namespace cresk {
namespace {


struct Remover {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::deque<std::pair<std::string, DirIdentity>> Waiting;
  bool Running = false;  // the thread has started and not yet ended
  bool Closing = false;  // finishBackgroundRemovals wants the thread to end
  std::thread Thread;
};

// Made once and never destroyed: a run that ends the process while the
// thread still works must not meet a joinable thread's destructor.
Remover& remover() {
  static Remover* r = new Remover;
  return *r;
}

void removeUntilClosed() {
  Remover& r = remover();
  std::unique_lock<std::mutex> lock(r.Mutex);
  for (;;) {
    r.Changed.wait(lock, [&r] { return !r.Waiting.empty() || r.Closing; });
    if (r.Waiting.empty()) {
      r.Running = false;
      return;
    }
    auto [path, made] = std::move(r.Waiting.front());
    r.Waiting.pop_front();
    r.Changed.notify_all();  // a caller may be waiting for room
    lock.unlock();
    // Cut short by an interrupt, it stays tracked: the guardian removes the
    // rest once the run has ended.
    if (removeTreeUnlessInterrupted(path, made)) untrackPath(path);
    lock.lock();
  }
}

}  // namespace

void removeTreeInBackground(const std::string& path, const DirIdentity& made) {
  Remover& r = remover();
  {
    std::unique_lock<std::mutex> lock(r.Mutex);
    if (!r.Running) {
      // A thread that has ended (its run finished) is only waited for.
      if (r.Thread.joinable()) r.Thread.join();
      try {
        r.Thread = std::thread(removeUntilClosed);
        r.Running = true;
      } catch (const std::system_error&) {
        lock.unlock();
        if (removeTreeUnlessInterrupted(path, made)) untrackPath(path);
        return;
      }
    }
    r.Changed.wait(lock, [&r] { return r.Waiting.size() < kMaxWaitingRemovals; });
    r.Waiting.emplace_back(path, made);
  }
  r.Changed.notify_all();
}

void finishBackgroundRemovals() {
  Remover& r = remover();
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(r.Mutex);
    if (!r.Thread.joinable()) return;
    r.Closing = true;
    ending = std::move(r.Thread);
  }
  r.Changed.notify_all();
  // The thread empties the queue before it ends, also of paths handed over
  // meanwhile (which may start a thread of their own, also told to close).
  ending.join();
  std::lock_guard<std::mutex> lock(r.Mutex);
  r.Closing = false;
}

}  // namespace cresk
