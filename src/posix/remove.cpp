// Removal of a scratch tree, which the commands of a test made and which
// processes they left running may still change. The walk holds one open
// directory at a time (at most four descriptors) and keeps, per level, only
// the identity of the directory, so depth costs neither the call stack nor
// descriptors. It works through descriptors and names without following
// symbolic links, climbs back only to the very directory it came from, and
// stops at every mount point.
#include "posix/remove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "posix/dir.h"
#include "posix/fd.h"

namespace cresk {
namespace {

// After this many times of finding a directory moved away under the walk, it
// gives up: whatever keeps moving the tree wins, and the leftovers are named.
constexpr int kMaxRestarts = 100;

// What a directory is: its file, its mount (0 where the kernel does not
// say), and its permission bits.
struct Identity {
  dev_t Dev = 0;
  ino_t Ino = 0;
  uint64_t Mount = 0;
  mode_t Mode = 0;
};

bool identify(int fd, Identity* id) {
  struct statx stx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
            STATX_TYPE | STATX_MODE | STATX_INO | STATX_MNT_ID, &stx) != 0) {
    return false;
  }
  id->Dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  id->Ino = stx.stx_ino;
  id->Mode = stx.stx_mode;
  id->Mount = (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : 0;
  return true;
}

bool sameFile(const Identity& a, const Identity& b) { return a.Dev == b.Dev && a.Ino == b.Ino; }

// A bind mount of a directory of the same file system has the same device,
// so the mount itself is compared too.
bool sameMount(const Identity& a, const Identity& b) { return a.Dev == b.Dev && a.Mount == b.Mount; }

using FileKey = std::pair<dev_t, ino_t>;

struct Removal {
  std::string RootPath;
  Identity Root;
  // Entries that stay, named once already; a directory holding one is
  // among them without a line of its own.
  std::set<FileKey> Left;
  bool Reported = false;
};

void warn(Removal* r, const std::string& path, int errnum) {
  writeAll(STDERR_FILENO, "warning: cannot remove " + path + ": " + std::strerror(errnum) + "\n");
  r->Reported = true;
}

// Opens the directory `name` below `parentFd` without following a symbolic
// link, granting its owner access first if a test took it away.
int openSubdirectory(int parentFd, const char* name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parentFd, name, flags);
  if (fd >= 0 || errno != EACCES) return fd;
  // O_PATH pins the very inode we looked at, so the chmod cannot be
  // redirected through a link swapped in meanwhile.
  Fd pinned(openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!pinned.valid()) return -1;
  std::string viaProc = "/proc/self/fd/" + std::to_string(pinned.get());
  if (chmod(viaProc.c_str(), S_IRWXU) != 0) return -1;
  return openat(parentFd, name, flags);
}

enum class Outcome { Removed, Left, Descend };

// Removes the entry `name` of the directory open as `dirFd` when it is a
// file or an empty directory. A directory with content on this mount comes
// back open in `child`, with its identity, for the walk to go into.
Outcome removeEntry(Removal* r, int dirFd, const char* name, const std::string& path, Fd* child,
                    Identity* childId) {
  if (unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return Outcome::Removed;
  const int unlinkErr = errno;
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Outcome::Removed;
    warn(r, path, errno);
    return Outcome::Left;
  }
  const FileKey key{st.st_dev, st.st_ino};
  if (r->Left.count(key) != 0) return Outcome::Left;
  auto leave = [&](int errnum) {
    warn(r, path, errnum);
    r->Left.insert(key);
    return Outcome::Left;
  };
  if (!S_ISDIR(st.st_mode)) return leave(unlinkErr);
  // A mount point fails here with EBUSY, empty or not.
  if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return Outcome::Removed;
  if (errno != ENOTEMPTY && errno != EEXIST) return leave(errno);
  child->reset(openSubdirectory(dirFd, name));
  if (!child->valid()) {
    if (errno == ENOENT) return Outcome::Removed;
    // Swapped for a link or a file since it was looked at.
    if ((errno == ENOTDIR || errno == ELOOP) && unlinkat(dirFd, name, 0) == 0) return Outcome::Removed;
    return leave(errno);
  }
  if (!identify(child->get(), childId)) return leave(errno);
  // Mounted since the rmdir above: another file system's content is not ours.
  if (!sameMount(*childId, r->Root)) {
    child->reset();
    return leave(EBUSY);
  }
  return Outcome::Descend;
}

// Removes everything below the root open as `rootFd`. `levels` holds the
// identity of each directory from the root down to the one being emptied.
void emptyTree(Removal* r, int rootFd) {
  std::vector<Identity> levels{r->Root};
  std::string dirPath = r->RootPath;
  Fd cur(fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  int restarts = 0;
  while (cur.valid()) {
    // A directory a test made read-only (chmod 500) opens fine, but nothing
    // in it could be unlinked.
    if ((levels.back().Mode & S_IRWXU) != S_IRWXU) fchmod(cur.get(), S_IRWXU);
    bool left = false;
    Fd child;
    Identity childId;
    std::string childName;
    {
      DirListing dir(cur.get());
      const char* name = nullptr;
      while (dir.next(&name)) {
        const std::string path = dirPath + "/" + name;
        const Outcome o = removeEntry(r, cur.get(), name, path, &child, &childId);
        if (o == Outcome::Left) left = true;
        if (o == Outcome::Descend) {
          childName = name;
          break;
        }
      }
      // ENOENT: removed meanwhile (by the interrupt's clean-up, say).
      if (dir.error() != 0 && dir.error() != ENOENT) {
        warn(r, dirPath, dir.error());
        left = true;
      }
    }
    if (child.valid()) {
      levels.push_back(childId);
      dirPath += "/" + childName;
      cur = std::move(child);
      continue;
    }
    // As empty as it gets. Each directory is gone into once: back in the
    // parent it is removed at once, and stays when that fails (a process
    // still writing into it) or when something in it stayed.
    const Identity done = levels.back();
    if (left) r->Left.insert({done.Dev, done.Ino});
    if (levels.size() == 1) return;
    Fd parent(openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    levels.pop_back();
    Identity parentId;
    if (parent.valid() && identify(parent.get(), &parentId) && sameFile(parentId, levels.back())) {
      const size_t slash = dirPath.rfind('/');
      const std::string name = dirPath.substr(slash + 1);
      struct stat st;
      // Only the very directory just emptied, should the name have been
      // given to another meanwhile.
      if (!left && fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          st.st_dev == done.Dev && st.st_ino == done.Ino &&
          unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        warn(r, dirPath, errno);
        r->Left.insert({done.Dev, done.Ino});
      }
      dirPath.resize(slash);
      cur = std::move(parent);
      continue;
    }
    // Moved while the walk was inside: ".." now leads elsewhere, maybe out
    // of the tree. Start again from the root, which only finds what is
    // still in the tree.
    if (++restarts > kMaxRestarts) return;
    levels.resize(1);
    dirPath = r->RootPath;
    cur.reset(fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  }
}

}  // namespace

void removeTree(const std::string& path) {
  Removal r;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) warn(&r, path, errno);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) warn(&r, path, errno);
    return;
  }
  // An empty directory, as a file that never started a shell leaves, goes
  // at once and without a descriptor: every file at once under a low limit
  // may have none to spare.
  if (rmdir(path.c_str()) == 0 || errno == ENOENT) return;
  Fd root(openSubdirectory(AT_FDCWD, path.c_str()));
  const bool opened = root.valid();
  const int openErr = errno;
  if (opened && identify(root.get(), &r.Root)) {
    r.RootPath = path;
    emptyTree(&r, root.get());
  }
  root.reset();
  if (rmdir(path.c_str()) == 0 || errno == ENOENT || r.Reported) return;
  // A root that could not be opened says why it could not be emptied.
  warn(&r, path, opened || errno != ENOTEMPTY ? errno : openErr);
}

}  // namespace cresk
