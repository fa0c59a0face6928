#include "posix/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace cresk {
namespace {

// The open-file limit the tester started with; every child gets it back.
struct rlimit originalNoFile;
std::atomic<bool> noFileRaised{false};

void ignoreSignal(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void ignoreSigpipe() { ignoreSignal(SIGPIPE); }

void raiseOpenFileLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    originalNoFile = lim;
    lim.rlim_cur = lim.rlim_max;
    bool raised = setrlimit(RLIMIT_NOFILE, &lim) == 0;
#ifdef OPEN_MAX
    // Where a process may not hold more than OPEN_MAX descriptors whatever
    // its hard limit says (macOS, whose hard limit is often unlimited), a
    // soft limit above it is refused.
    if (!raised && originalNoFile.rlim_cur < OPEN_MAX) {
      lim.rlim_cur = OPEN_MAX;
      raised = setrlimit(RLIMIT_NOFILE, &lim) == 0;
    }
#endif
    if (raised) noFileRaised.store(true, std::memory_order_release);
  });
}

std::optional<OpenFileLimit> originalOpenFileLimit() {
  if (!noFileRaised.load(std::memory_order_acquire)) return std::nullopt;
  return OpenFileLimit{.Soft = static_cast<uint64_t>(originalNoFile.rlim_cur),
                       .Hard = static_cast<uint64_t>(originalNoFile.rlim_max)};
}

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, since those below are open.
    int opened = open("/dev/null", O_RDWR);
    if (opened != fd && opened >= 0) close(opened);
  }
}

void prepareProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    ignoreSigpipe();
    // Past a file-size limit (ulimit -f) a write fails with EFBIG, which
    // every writer handles, instead of ending the tester.
    ignoreSignal(SIGXFSZ);
    raiseOpenFileLimit();
  });
}

}  // namespace cresk
