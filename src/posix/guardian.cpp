#include "posix/guardian.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "posix/dir.h"
#include "posix/fd.h"
#include "posix/paths.h"
#include "posix/random.h"
#include "posix/remove.h"

namespace cresk {
namespace {

// One record: a fixed head, then `PathSize` bytes of path. Both ends are the
// same program, so the head goes as it is laid out in memory.
enum class Kind : uint32_t {
  GuardGroup = 1,
  ReleaseGroup,
  GuardDir,
  ReleaseDir,
  GuardPending,  // a directory about to be made, until registered as one
  ReleasePending,
  GuardContainer,
  ReleaseContainer,
  GuardPendingFile,  // a temporary file about to be made, until identified
  GuardFile,
  ReleaseFile,
  Keep,
  Dismiss,
};

struct Head {
  Kind What;
  int32_t Group;      // GuardGroup, ReleaseGroup; Keep: 1 or 0
  uint32_t PathSize;  // the kinds that name a directory or a file
  uint32_t Unused;
  uint64_t Dev, Ino, Mount;  // GuardDir; GuardFile: Dev and Ino
};

// Longer than any path a tester registers: a head that claims more is not
// one of ours.
constexpr uint32_t kMaxPath = 1 << 20;

// The tester's end: the pipe's write end, the process between it and the
// guardian (reaped once dismissed), and the names of directories being made
// that the guardian holds as pending.
struct Link {
  std::mutex Mutex;
  int Fd = -1;
  pid_t Middle = -1;
  std::set<std::string> Pending;
};

// Made once and never destroyed: another thread may still send while the
// process runs its exit handlers.
Link& link() {
  static Link* l = new Link;
  return *l;
}

// Writes all of `iov` with as few calls as it takes (one, unless a signal
// cuts the write short); false once the guardian is gone.
bool writeAllOf(int fd, struct iovec* iov, int count) {
  while (count > 0) {
    const ssize_t n = writev(fd, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return true;
}

// Sends one record; the caller holds the link's lock.
void sendLocked(Link& l, Head head, const std::string& path) {
  if (l.Fd < 0) return;
  head.PathSize = static_cast<uint32_t>(path.size());
  struct iovec iov[2] = {{&head, sizeof head}, {const_cast<char*>(path.data()), path.size()}};
  if (path.size() > kMaxPath || !writeAllOf(l.Fd, iov, path.empty() ? 1 : 2)) {
    // A guardian that died (or a path it would refuse) guards nothing more.
    close(l.Fd);
    l.Fd = -1;
  }
}

void send(Head head, const std::string& path = std::string()) {
  Link& l = link();
  std::lock_guard<std::mutex> lock(l.Mutex);
  sendLocked(l, head, path);
}

// --- the guardian's side ----------------------------------------------------

struct Guarded {
  std::set<pid_t> Groups;
  std::map<std::string, DirIdentity> Dirs;
  std::set<std::string> Pending;
  std::vector<std::string> Containers;  // in the order registered
  std::map<std::string, DirIdentity> Files;  // Mount unused
  std::set<std::string> PendingFiles;
  bool Keep = false;
  bool Dismissed = false;
};

// Applies the whole records at the start of `buf` and drops them; false on
// a head no tester writes.
bool apply(std::string* buf, Guarded* g) {
  size_t at = 0;
  while (buf->size() - at >= sizeof(Head)) {
    Head h;
    std::memcpy(&h, buf->data() + at, sizeof h);
    if (h.PathSize > kMaxPath) return false;
    if (buf->size() - at - sizeof h < h.PathSize) break;
    std::string path(buf->data() + at + sizeof h, h.PathSize);
    at += sizeof h + h.PathSize;
    switch (h.What) {
      case Kind::GuardGroup:
        g->Groups.insert(h.Group);
        break;
      case Kind::ReleaseGroup:
        g->Groups.erase(h.Group);
        break;
      case Kind::GuardDir:
        g->Pending.erase(path);
        g->Dirs[path] = DirIdentity{h.Dev, h.Ino, h.Mount};
        break;
      case Kind::ReleaseDir:
        g->Dirs.erase(path);
        break;
      case Kind::GuardPending:
        g->Pending.insert(path);
        break;
      case Kind::ReleasePending:
        g->Pending.erase(path);
        break;
      case Kind::GuardContainer:
        g->Pending.erase(path);
        g->Containers.push_back(path);
        break;
      case Kind::ReleaseContainer:
        std::erase(g->Containers, path);
        break;
      case Kind::GuardPendingFile:
        g->PendingFiles.insert(path);
        break;
      case Kind::GuardFile:
        g->PendingFiles.erase(path);
        g->Files[path] = DirIdentity{h.Dev, h.Ino, 0};
        break;
      case Kind::ReleaseFile:
        g->PendingFiles.erase(path);
        g->Files.erase(path);
        break;
      case Kind::Keep:
        g->Keep = h.Group != 0;
        break;
      case Kind::Dismiss:
        g->Dismissed = true;
        break;
      default:
        return false;
    }
  }
  buf->erase(0, at);
  return true;
}

// How often, and how far apart, a directory's removal is tried again.
constexpr int kRemovalTries = 50;
constexpr long kRemovalPauseNs = 20'000'000;

// SIGKILL is only queued when kill returns: a process in the middle of a
// system call may still finish it, and a file it makes in a directory the
// removal has listed keeps that directory. So the removal is tried again,
// for about a second, while the path still leads to the directory made.
void removeUntilGone(const std::string& path, const DirIdentity& made) {
  for (int attempt = 0; attempt < kRemovalTries; ++attempt) {
    removeTree(path, made);
    const Result<DirIdentity> now = identifyDirectory(path);
    if (!now.ok() || now->Dev != made.Dev || now->Ino != made.Ino) return;
    const struct timespec pause = {0, kRemovalPauseNs};
    nanosleep(&pause, nullptr);
  }
}

// Unlinks the temporary files: each while it is still the file made, one
// still pending while it is an empty regular file of ours (the tester was
// killed before it could say which file it made, so before it wrote).
void unlinkTemporaryFiles(const Guarded& g) {
  struct stat st;
  for (const auto& [path, made] : g.Files) {
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_dev) == made.Dev && static_cast<uint64_t>(st.st_ino) == made.Ino) {
      unlink(path.c_str());
    }
  }
  for (const std::string& path : g.PendingFiles) {
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        st.st_uid == geteuid()) {
      unlink(path.c_str());
    }
  }
}

void act(const Guarded& g) {
  // Never kill(-1) or kill(0).
  for (pid_t pgid : g.Groups) {
    if (pgid > 1) kill(-pgid, SIGKILL);
  }
  unlinkTemporaryFiles(g);
  // One still pending was never handed to a shell: nothing to keep, and
  // rmdir removes it only while it is empty.
  for (const std::string& path : g.Pending) rmdir(path.c_str());
  if (!g.Keep) {
    for (const auto& [path, made] : g.Dirs) removeUntilGone(path, made);
  }
  // Empty by now unless something in them stays (a kept directory, a mount).
  for (auto it = g.Containers.rbegin(); it != g.Containers.rend(); ++it) rmdir(it->c_str());
}

// Closes every descriptor from 3 up but `keep`: the guardian must not hold
// open a pipe that someone waits to see end. Listed where the system shows
// them, as trying every number up to the limit can cost a million calls.
void closeOthers(int keep) {
  std::vector<int> open;
  {
    DirListing listing("/dev/fd");
    const char* name = nullptr;
    while (listing.next(&name)) open.push_back(std::atoi(name));
    if (!listing.ok() || !listing.status().ok()) open.clear();
  }
  if (open.empty()) {
    struct rlimit lim;
    const rlim_t end = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                           ? lim.rlim_cur
                           : 1 << 20;
    for (rlim_t fd = 3; fd < end; ++fd) open.push_back(static_cast<int>(fd));
  }
  for (int fd : open) {
    if (fd > 2 && fd != keep) close(fd);
  }
}

void ignore(int sig) {
  struct sigaction sa = {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// How long the guardian waits after a read before it reads again: what the
// pipe holds meanwhile (64 KiB on Linux, 16 on macOS, a few dozen files'
// records at most) is not near full, and the pipe's end is seen that much
// later at most.
constexpr struct timespec kReadPause = {0, 5'000'000};

[[noreturn]] void guard(int in) {
  // A session of its own: no terminal's signals reach it. And it holds no
  // directory.
  setsid();
  if (chdir("/") != 0) {
    // Every registered path is absolute.
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ignore(sig);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) {
    if (null >= 0) dup2(null, fd);
  }
  closeOthers(in);

  Guarded guarded;
  std::string buf;
  char chunk[4096];
  // Past a record it cannot take (no memory for it), what it holds so far
  // is all it acts on; it still acts only once the pipe ends.
  bool taking = true;
  for (;;) {
    const ssize_t n = read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (taking) {
      try {
        buf.append(chunk, static_cast<size_t>(n));
        taking = apply(&buf, &guarded);
      } catch (const std::bad_alloc&) {
        taking = false;
      }
    }
    // Records come in bursts, a few a file: read after a pause, so that
    // the tester's writes seldom have a reader to wake.
    nanosleep(&kReadPause, nullptr);
  }
  try {
    if (!guarded.Dismissed) act(guarded);
  } catch (const std::bad_alloc&) {
    // The removal found no memory for a path: what it did stays done.
  }
  _exit(0);
}

}  // namespace

void startGuardian() {
  Link& l = link();
  std::lock_guard<std::mutex> lock(l.Mutex);
  if (l.Fd >= 0) return;
  Result<Pipe> made = makePipe();
  if (!made.ok()) return;
  Pipe& pipe = *made;
  // Blocked across the forks, so that no signal ends the guardian before
  // it has set its own dispositions; the guardian's mask is emptied.
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  const pid_t middle = fork();
  if (middle == 0) {
    // The guardian is the middle process's child, so that the middle's end
    // hands it to the system: a caller that kills the tester's descendants
    // (CTest) does not find it. It starts in the middle's group and makes
    // a session of its own.
    setpgid(0, 0);
    close(pipe.Write.release());
    if (fork() == 0) guard(pipe.Read.release());
    _exit(0);
  }
  // Out of the tester's group before the tester goes on, so that a kill of
  // that group from here on never reaches it (setsid in the guardian comes
  // at a time of its own).
  if (middle > 0) setpgid(middle, middle);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (middle < 0) return;
  l.Fd = pipe.Write.release();
  l.Middle = middle;
}

void guardProcessGroup(ProcessId pgid) {
  Head h = {};
  h.What = Kind::GuardGroup;
  h.Group = pgid;
  send(h);
}

void releaseProcessGroup(ProcessId pgid) {
  Head h = {};
  h.What = Kind::ReleaseGroup;
  h.Group = pgid;
  send(h);
}

void guardDirectory(const std::string& path, const DirIdentity& made) {
  Head h = {};
  h.What = Kind::GuardDir;
  h.Dev = made.Dev;
  h.Ino = made.Ino;
  h.Mount = made.Mount;
  Link& l = link();
  std::lock_guard<std::mutex> lock(l.Mutex);
  // Registered under the name it was pending as, it is pending no more.
  l.Pending.erase(path);
  sendLocked(l, h, path);
}

void guardContainer(const std::string& path) {
  Head h = {};
  h.What = Kind::GuardContainer;
  Link& l = link();
  std::lock_guard<std::mutex> lock(l.Mutex);
  l.Pending.erase(path);
  sendLocked(l, h, path);
}

void releaseContainer(const std::string& path) {
  Head h = {};
  h.What = Kind::ReleaseContainer;
  send(h, path);
}

void releaseDirectory(const std::string& path) {
  Head h = {};
  h.What = Kind::ReleaseDir;
  send(h, path);
}

namespace {

// How many names mkdtemp and mkstemp would try before they give up.
constexpr int kNameTries = 100;

// Fills in the last six characters of `templ` (of length `len`) with
// random ones, as mkdtemp and mkstemp do; a failure of the random source
// is `op`'s, on `original`.
Status fillInName(char* templ, size_t len, const char* op, const std::string& original) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char r[6];
  if (const Status random = secureRandomBytes(r, sizeof r); !random.ok()) {
    return Status::failure(op, original, random.code() != 0 ? random.code() : EIO);
  }
  for (size_t i = 0; i < sizeof r; ++i) templ[len - 6 + i] = kChars[r[i] % (sizeof kChars - 1)];
  return {};
}

}  // namespace

Status PendingDirectory::make(char* templ) {
  const std::string original = templ;
  const size_t len = original.size();
  if (!path_.empty() || !original.ends_with("XXXXXX")) return Status::failure("mkdtemp", original, EINVAL);
  Link& l = link();
  // As mkdtemp does, a name that is taken is tried again with another.
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (Status named = fillInName(templ, len, "mkdtemp", original); !named.ok()) return named;
    Head h = {};
    h.What = Kind::GuardPending;
    {
      std::lock_guard<std::mutex> lock(l.Mutex);
      path_ = templ;
      l.Pending.insert(path_);
      sendLocked(l, h, path_);
    }
    if (mkdir(templ, S_IRWXU) == 0) return {};
    const int err = errno;
    forget();
    if (err != EEXIST) return Status::failure("mkdtemp", original, err);
  }
  return Status::failure("mkdtemp", original, EEXIST);
}

void PendingDirectory::forget() {
  if (path_.empty()) return;
  Link& l = link();
  std::lock_guard<std::mutex> lock(l.Mutex);
  // None left: registered under this name, which ended its pending.
  if (l.Pending.erase(path_) != 0) {
    Head h = {};
    h.What = Kind::ReleasePending;
    sendLocked(l, h, path_);
  }
  path_.clear();
}

Result<Fd> GuardedTempFile::make(char* templ) {
  const std::string original = templ;
  const size_t len = original.size();
  if (!told_.empty() || !original.ends_with("XXXXXX")) return Status::failure("mkstemp", original, EINVAL);
  // The guardian works from /; without a working directory to make the
  // name absolute, the file is made all the same, unguarded.
  const Result<std::string> absolute = absPath(original);
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (Status named = fillInName(templ, len, "mkstemp", original); !named.ok()) return named;
    Head h = {};
    if (absolute.ok()) {
      told_ = *absolute;
      std::memcpy(told_.data() + told_.size() - 6, templ + len - 6, 6);
      h.What = Kind::GuardPendingFile;
      send(h, told_);
    }
    Fd fd(open(templ, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (fd.valid()) {
      struct stat st;
      if (!told_.empty() && fstat(fd.get(), &st) == 0) {
        h.What = Kind::GuardFile;
        h.Dev = static_cast<uint64_t>(st.st_dev);
        h.Ino = static_cast<uint64_t>(st.st_ino);
        send(h, told_);
      }
      return fd;
    }
    const int err = errno;
    release();
    if (err != EEXIST) return Status::failure("mkstemp", original, err);
  }
  return Status::failure("mkstemp", original, EEXIST);
}

void GuardedTempFile::release() {
  if (told_.empty()) return;
  Head h = {};
  h.What = Kind::ReleaseFile;
  send(h, told_);
  told_.clear();
}

void guardianKeepsDirectories(bool keep) {
  Head h = {};
  h.What = Kind::Keep;
  h.Group = keep ? 1 : 0;
  send(h);
}

void dismissGuardian() {
  Head h = {};
  h.What = Kind::Dismiss;
  send(h);
  Link& l = link();
  std::lock_guard<std::mutex> lock(l.Mutex);
  if (l.Fd >= 0) close(l.Fd);
  l.Fd = -1;
  if (l.Middle > 0) {
    while (waitpid(l.Middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  l.Middle = -1;
}

}  // namespace cresk
