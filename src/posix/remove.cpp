// Removal of a scratch tree, which the commands of a test made and which
// processes they left running may still change. The walk lists each
// directory once: it removes the files as it reads them and notes the names
// of the subdirectories, which it goes into after the listing and removes
// once they are empty. It holds a few descriptors whatever the depth (the
// root, the directory being emptied, its parent, a listing and a child) and
// keeps, per level, only the identity of the directory and the names still
// to go into, so depth costs neither the call stack nor descriptors. It
// works through descriptors and names without following symbolic links,
// deletes in a directory only while that directory is still where the walk
// entered it, and stops at every mount point.
#include "posix/remove.h"

#include "cresk_features.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if CRESK_HAVE_SYS_STATX
#include <linux/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "posix/dir.h"
#include "posix/error.h"
#include "posix/fd.h"
#include "posix/interrupt_note.h"
#include "posix/status_line.h"

namespace cresk {
namespace {

// After this many times of finding a directory moved away under the walk, it
// gives up: whatever keeps moving the tree wins, and the leftovers are named.
constexpr int kMaxRestarts = 100;

// Deletions between two checks that the directory being emptied is still in
// the tree, on the chain of directories the walk went down: a directory moved
// out of the tree, at any level, loses at most this many entries more.
constexpr size_t kBatch = 64;

// Names read ahead of deleting them, to delete in inode order: on most file
// systems that goes through the inode table in order rather than at random.
constexpr size_t kChunk = 4096;

// The names of subdirectories waiting to be gone into, over all levels. A
// directory with more of them than fit is listed again once those are done.
constexpr size_t kMaxPendingBytes = size_t{1} << 20;

struct Stat {
  DirIdentity Id;
  mode_t Mode = 0;
};

// The status of `name` below `dirFd` without following a link; of `dirFd`
// itself for "". statx, asked of the kernel whatever the C library offers,
// tells the mount too, so that a bind mount of the same file system is told
// apart; a kernel without it (or a filter that refuses it) leaves fstatat,
// where device numbers tell only file systems apart.
bool statusAt(int dirFd, const char* name, Stat* st) {
#if CRESK_HAVE_SYS_STATX
  struct statx stx;
  const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
  const unsigned mask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_MNT_ID;
  if (syscall(SYS_statx, dirFd, name, flags, mask, &stx) == 0) {
    st->Id.Dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    st->Id.Ino = stx.stx_ino;
    st->Id.Mount = (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : 0;
    st->Mode = stx.stx_mode;
    return true;
  }
  if (errno != ENOSYS && errno != EPERM) return false;
#endif
  struct stat s;
  const int r = *name == '\0' ? fstat(dirFd, &s) : fstatat(dirFd, name, &s, AT_SYMLINK_NOFOLLOW);
  if (r != 0) return false;
  st->Id.Dev = static_cast<uint64_t>(s.st_dev);
  st->Id.Ino = static_cast<uint64_t>(s.st_ino);
  st->Id.Mount = 0;
  st->Mode = s.st_mode;
  return true;
}

bool sameFile(const DirIdentity& a, const DirIdentity& b) { return a.Dev == b.Dev && a.Ino == b.Ino; }

// A bind mount of a directory of the same file system has the same device,
// so the mount itself is compared too where the system tells it.
bool sameMount(const DirIdentity& a, const DirIdentity& b) {
  return a.Dev == b.Dev && a.Mount == b.Mount;
}

bool sameDirectory(const DirIdentity& a, const DirIdentity& b) { return sameFile(a, b) && sameMount(a, b); }

// Grants the owner access to the directory `name` below `parentFd`, which a
// test took away, without following a symbolic link put in its place; the
// error number when it cannot: ENOENT when the directory is gone, else
// EACCES, the reason it stays.
int grantAccess(int parentFd, const char* name) {
#if CRESK_HAVE_O_PATH
  // O_PATH pins the very inode we looked at, so the chmod cannot be
  // redirected through a link swapped in meanwhile. Where /proc is not
  // mounted, the C library's own way below is all there is.
  Fd pinned(openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!pinned.valid()) return errno;
  const std::string viaProc = "/proc/self/fd/" + std::to_string(pinned.get());
  if (chmod(viaProc.c_str(), S_IRWXU) == 0) return 0;
#endif
  // Changes the link itself, should one have been swapped in, or fails.
  if (fchmodat(parentFd, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  // Whatever kept the mode as it was (the C library may need /proc too, or
  // the directory is another user's), an ENOENT from it does not mean the
  // directory is gone.
  struct stat s;
  return fstatat(parentFd, name, &s, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT ? EACCES : ENOENT;
}

// Opens the directory `name` below `parentFd` without following a symbolic
// link, granting its owner access first if a test took it away.
int openSubdirectory(int parentFd, const char* name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parentFd, name, flags);
  if (fd >= 0 || errno != EACCES) return fd;
  if (const int err = grantAccess(parentFd, name); err != 0) {
    errno = err;
    return -1;
  }
  return openat(parentFd, name, flags);
}

using FileKey = std::pair<uint64_t, uint64_t>;

FileKey keyOf(const DirIdentity& id) { return {id.Dev, id.Ino}; }

// Worded as every other failed call is.
void warn(const std::string& path, int errnum) {
  (void)writeBesideStatusLine(STDERR_FILENO, "warning: " + platformError("cannot remove", path, errnum) + "\n");
}

// One directory on the way from the root down to the one being emptied.
struct Level {
  DirIdentity Id;
  mode_t Mode = 0;
  size_t PathLen = 0;    // the walk's path up to and including this directory
  size_t PendingAt = 0;  // where its subdirectories still to go into start
  bool Listed = false;
  bool Relist = false;   // some subdirectories did not fit among the pending
  bool Left = false;     // something in it stays
};

// A name read from a listing, kept until its turn in inode order.
struct ChunkEntry {
  uint64_t Ino = 0;
  size_t NameAt = 0;
  bool IsDir = false;
};

class Walk {
 public:
  Walk(std::string rootPath, const Stat& root, bool stopOnInterrupt)
      : rootPath_(std::move(rootPath)), root_(root.Id), stopOnInterrupt_(stopOnInterrupt) {
    path_ = rootPath_;
    levels_.push_back(Level{root.Id, root.Mode, path_.size(), 0});
  }

  /// Removes everything below the root open as `rootFd`.
  void run(int rootFd);

  /// True when some entry was named on standard error.
  bool reported() const { return reported_; }
  /// True when a pending interrupt stopped the walk.
  bool interrupted() const { return interrupted_; }

 private:
  void report(const std::string& path, int errnum) {
    warn(path, errnum);
    reported_ = true;
  }
  bool list();
  bool mayDelete();
  void removeEntry(const char* name, uint64_t ino, bool isDir);
  void leave(const char* name, int errnum);
  void addPending(const char* name, uint64_t ino);
  bool takePending(std::string* name, uint64_t* ino);
  void descend(const std::string& name, uint64_t listedIno);
  void climb();
  bool inPlace();
  bool rootInPlace();
  void lost();
  void restart();

  std::string entryPath(const char* name) const { return path_ + "/" + name; }

  const std::string rootPath_;
  const DirIdentity root_;
  const bool stopOnInterrupt_;
  int rootFd_ = -1;
  std::string path_;
  std::vector<Level> levels_;
  std::string pending_;  // names, each ended by '\0', level after level
  std::vector<uint64_t> pendingIno_;  // the inode the listing gave each
  Fd cur_;               // the directory of levels_.back()
  Fd parent_;            // the one above it, when it is not the root
  // Entries that stay, named once already; a directory holding one is
  // among them without a line of its own.
  std::set<FileKey> left_;
  // Deletions left before the next check: the root, just opened by its
  // path, is where it belongs without a look.
  size_t unchecked_ = kBatch;
  int restarts_ = 0;
  bool stopped_ = false;
  bool reported_ = false;
  bool interrupted_ = false;
};

void Walk::run(int rootFd) {
  rootFd_ = rootFd;
  cur_.reset(fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  if (!cur_.valid()) {
    report(rootPath_, errno);
    return;
  }
  std::string name;
  uint64_t ino = 0;
  while (!stopped_) {
    Level& lv = levels_.back();
    if (!lv.Listed) {
      lv.Listed = true;
      if (!list() && !interrupted_) lost();
      continue;
    }
    if (takePending(&name, &ino)) {
      descend(name, ino);
      continue;
    }
    if (lv.Relist) {
      lv.Relist = false;
      lv.Listed = false;
      continue;
    }
    if (levels_.size() == 1) return;
    climb();
  }
}

// Reads the current directory to its end, removing what can go at once.
// False when the directory is no longer where the walk entered it.
bool Walk::list() {
  // A directory a test made read-only (chmod 500) opens fine, but nothing
  // in it could be unlinked.
  if ((levels_.back().Mode & S_IRWXU) != S_IRWXU) fchmod(cur_.get(), S_IRWXU);
  DirListing dir(cur_.get());
  std::vector<ChunkEntry> chunk;
  std::string names;
  bool more = true;
  while (more) {
    chunk.clear();
    names.clear();
    DirListing::Entry e;
    while (chunk.size() < kChunk && (more = dir.next(&e))) {
      chunk.push_back({e.Ino, names.size(), e.TypeKnown && e.IsDir});
      names.append(e.Name).push_back('\0');
    }
    std::sort(chunk.begin(), chunk.end(),
              [](const ChunkEntry& a, const ChunkEntry& b) { return a.Ino < b.Ino; });
    for (const ChunkEntry& c : chunk) {
      // A directory the listing names is only noted: nothing goes yet.
      if (!c.IsDir && !mayDelete()) return false;
      removeEntry(names.c_str() + c.NameAt, c.Ino, c.IsDir);
    }
  }
  // ENOENT: removed meanwhile (by the clean-up of a run that ends at once, say).
  if (const int failed = dir.status().code(); failed != 0 && failed != ENOENT) {
    report(path_, failed);
    levels_.back().Left = true;
  }
  return true;
}

// False once the current directory is found to be no longer where the walk
// entered it; it is looked at before every kBatch deletions, wherever they
// are: a moved directory's subdirectories, gone into one after another,
// count together.
bool Walk::mayDelete() {
  if (unchecked_ == 0) {
    // Between two batches, a pending interrupt stops the walk: the rest is
    // for the guardian.
    if (stopOnInterrupt_ && interruptPending()) {
      interrupted_ = stopped_ = true;
      return false;
    }
    if (!inPlace()) return false;
    unchecked_ = kBatch;
  }
  --unchecked_;
  return true;
}

// Removes the entry `name` of the current directory when it is a file or an
// empty directory; a directory with content waits to be gone into. One the
// listing already names a directory waits without a try at removing it:
// most have content, and going into the few empty ones costs less than a
// failed rmdir for each of the others.
void Walk::removeEntry(const char* name, uint64_t ino, bool isDir) {
  const int dirFd = cur_.get();
  if (isDir) {
    addPending(name, ino);
    return;
  }
  if (unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return;
  const int unlinkErr = errno;
  Stat st;
  if (!statusAt(dirFd, name, &st)) {
    if (errno != ENOENT) leave(name, errno);
    return;
  }
  if (!S_ISDIR(st.Mode)) {
    leave(name, unlinkErr);
    return;
  }
  // A mount point fails here with EBUSY, empty or not.
  if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return;
  if (errno == ENOTEMPTY || errno == EEXIST) {
    addPending(name, ino);
    return;
  }
  leave(name, errno);
}

// Names the entry `name` of the current directory as staying, unless it
// was named already.
void Walk::leave(const char* name, int errnum) {
  levels_.back().Left = true;
  Stat st;
  if (statusAt(cur_.get(), name, &st) && !left_.insert(keyOf(st.Id)).second) return;
  report(entryPath(name), errnum);
}

void Walk::addPending(const char* name, uint64_t ino) {
  const size_t len = std::strlen(name);
  if (pending_.size() + pendingIno_.size() * sizeof ino + len + 1 > kMaxPendingBytes) {
    levels_.back().Relist = true;
    return;
  }
  pending_.append(name, len).push_back('\0');
  pendingIno_.push_back(ino);
}

// The last subdirectory noted in the current directory, if any is left,
// with the inode its listing gave.
bool Walk::takePending(std::string* name, uint64_t* ino) {
  const size_t begin = levels_.back().PendingAt;
  if (pending_.size() <= begin) return false;
  const size_t end = pending_.size() - 1;  // its '\0'
  size_t start = end;
  while (start > begin && pending_[start - 1] != '\0') --start;
  name->assign(pending_, start, end - start);
  pending_.resize(start);
  *ino = pendingIno_.back();
  pendingIno_.pop_back();
  return true;
}

// Goes into the subdirectory `name` of the current directory, if it is
// still a directory of this tree's mount.
void Walk::descend(const std::string& name, uint64_t listedIno) {
  Fd child(openSubdirectory(cur_.get(), name.c_str()));
  if (!child.valid()) {
    const int openErr = errno;
    if (openErr == ENOENT) return;
    // Swapped for a link or a file since it was listed, it goes as a file;
    // out of reach, it may still be empty, and rmdir asks nothing of it.
    const bool swapped = openErr == ENOTDIR || openErr == ELOOP;
    if (swapped || openErr == EACCES) {
      if (!mayDelete()) {
        if (!interrupted_) lost();
        return;
      }
      if (unlinkat(cur_.get(), name.c_str(), swapped ? 0 : AT_REMOVEDIR) == 0) return;
    }
    leave(name.c_str(), openErr);
    return;
  }
  Stat st;
  if (!statusAt(child.get(), "", &st)) {
    leave(name.c_str(), errno);
    return;
  }
  if (left_.count(keyOf(st.Id)) != 0) {
    levels_.back().Left = true;
    return;
  }
  // Mounted since it was listed: another file system's content is not ours.
  // At a mount point the listing shows the directory mounted over, so the
  // directory opened is another; where the system names mounts, the same
  // mount says the directory was put there since (or that the file system
  // numbers its listings apart from its files, as overlayfs may).
  const bool mountNamed = st.Id.Mount != 0 && root_.Mount != 0;
  if (!sameMount(st.Id, root_) || (st.Id.Ino != listedIno && !mountNamed)) {
    leave(name.c_str(), EBUSY);
    return;
  }
  parent_ = std::move(cur_);
  cur_ = std::move(child);
  path_ += '/';
  path_ += name;
  levels_.push_back(Level{st.Id, st.Mode, path_.size(), pending_.size()});
}

// Back from a directory as empty as it gets, into its parent, where it is
// removed unless something in it stayed or it no longer is empty (a process
// still writing into it).
void Walk::climb() {
  const Level done = levels_.back();
  levels_.pop_back();
  const std::string name = path_.substr(levels_.back().PathLen + 1);
  path_.resize(levels_.back().PathLen);
  cur_ = std::move(parent_);
  if (levels_.size() > 1) {
    // ".." is the parent only while the directory has not moved.
    parent_.reset(openat(cur_.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Stat st;
    if (!parent_.valid() || !statusAt(parent_.get(), "", &st) ||
        !sameDirectory(st.Id, levels_[levels_.size() - 2].Id)) {
      lost();
      return;
    }
  }
  if (done.Left) {
    left_.insert(keyOf(done.Id));
    levels_.back().Left = true;
    return;
  }
  if (!mayDelete()) {
    if (!interrupted_) lost();
    return;
  }
  if (unlinkat(cur_.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    report(entryPath(name.c_str()), errno);
    left_.insert(keyOf(done.Id));
    levels_.back().Left = true;
  }
}

// True while the root's path still leads to the root.
bool Walk::rootInPlace() {
  Stat st;
  return statusAt(AT_FDCWD, rootPath_.c_str(), &st) && sameDirectory(st.Id, root_);
}

// True while the current directory is still in the tree where the walk
// entered it: the root is where it was, and going up from the current
// directory through ".." as many times as the walk went down leads to the
// root. A directory moved out at any level leads elsewhere; ".." is never a
// link, and each opening climbs many levels at once.
bool Walk::inPlace() {
  if (!rootInPlace()) return false;
  constexpr size_t kUpsAtOnce = 1000;  // "../" each, well within PATH_MAX
  std::string ups;
  Fd up;
  for (size_t left = levels_.size() - 1; left > 0;) {
    const size_t n = std::min(left, kUpsAtOnce);
    ups.clear();
    for (size_t i = 0; i < n; ++i) ups += i == 0 ? ".." : "/..";
    up.reset(openat(up.valid() ? up.get() : cur_.get(), ups.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up.valid()) return false;
    left -= n;
  }
  Stat st;
  return !up.valid() || (statusAt(up.get(), "", &st) && sameDirectory(st.Id, root_));
}

// The current directory, or one it is in, was moved or replaced: it is left
// where it went, named, and the walk goes on from the root, which only finds
// what is still in the tree. A root that moved is named, and the walk ends.
void Walk::lost() {
  if (levels_.size() == 1 || !rootInPlace()) {
    report(rootPath_, ESTALE);
    stopped_ = true;
    return;
  }
  report(path_, ESTALE);
  left_.insert(keyOf(levels_.back().Id));
  restart();
}

void Walk::restart() {
  if (++restarts_ > kMaxRestarts) {
    stopped_ = true;
    return;
  }
  levels_.resize(1);
  levels_[0].Listed = levels_[0].Relist = levels_[0].Left = false;
  unchecked_ = 0;
  path_.resize(levels_[0].PathLen);
  pending_.clear();
  pendingIno_.clear();
  parent_.reset();
  cur_.reset(fcntl(rootFd_, F_DUPFD_CLOEXEC, 0));
  if (!cur_.valid()) stopped_ = true;
}

// Whether what is at a path now is the directory `made`; when it is not,
// the reason to name: another directory there (most often one mounted over
// it) or something that is no directory at all.
bool stillMade(const Stat& now, const DirIdentity& made, int* reason) {
  if (sameDirectory(now.Id, made)) return true;
  *reason = S_ISDIR(now.Mode) ? EBUSY : ENOTDIR;
  return false;
}

// False when a pending interrupt stopped it (`stopOnInterrupt`).
bool removeTreeAt(const std::string& path, const DirIdentity* made, bool stopOnInterrupt = false) {
  Stat st;
  if (!statusAt(AT_FDCWD, path.c_str(), &st)) {
    if (errno != ENOENT) warn(path, errno);
    return true;
  }
  int reason = 0;
  if (made != nullptr && !stillMade(st, *made, &reason)) {
    warn(path, reason);
    return true;
  }
  if (!S_ISDIR(st.Mode)) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) warn(path, errno);
    return true;
  }
  // An empty directory, as a file that never started a shell leaves, goes
  // at once and without a descriptor: every file at once under a low limit
  // may have none to spare.
  if (rmdir(path.c_str()) == 0 || errno == ENOENT) return true;
  Fd root(openSubdirectory(AT_FDCWD, path.c_str()));
  const bool opened = root.valid();
  const int openErr = errno;
  bool reported = false;
  if (opened && statusAt(root.get(), "", &st)) {
    // Checked again on the directory opened, which is the one emptied.
    if (made != nullptr && !stillMade(st, *made, &reason)) {
      warn(path, reason);
      return true;
    }
    Walk walk(path, st, stopOnInterrupt);
    walk.run(root.get());
    if (walk.interrupted()) return false;
    reported = walk.reported();
  }
  root.reset();
  if (rmdir(path.c_str()) == 0 || errno == ENOENT || reported) return true;
  // A root that could not be opened says why it could not be emptied.
  warn(path, opened || errno != ENOTEMPTY ? errno : openErr);
  return true;
}

}  // namespace

Result<DirIdentity> identifyDirectory(const std::string& path) {
  Stat st;
  if (!statusAt(AT_FDCWD, path.c_str(), &st)) return Status::fromErrno("stat", path);
  if (!S_ISDIR(st.Mode)) return Status::failure("stat", path, ENOTDIR);
  return st.Id;
}

void removeTree(const std::string& path) { removeTreeAt(path, nullptr); }

void removeTree(const std::string& path, const DirIdentity& made) { removeTreeAt(path, &made); }

bool removeTreeUnlessInterrupted(const std::string& path, const DirIdentity& made) {
  return removeTreeAt(path, &made, true);
}

}  // namespace cresk
