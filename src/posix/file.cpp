#include "posix/file.h"

#include "cresk_features.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "posix/cleanup.h"
#include "posix/error.h"
#include "posix/fd.h"
#include "posix/guardian.h"
#include "posix/interrupt_note.h"
#include "posix/paths.h"

namespace cresk {
namespace {

// The file that writing to `path` must replace: the end of its chain of
// symbolic links, and its status. A path that does not exist yet is its own
// target, with the mode a new test file gets and `Exists` false.
struct Target {
  std::string Path;
  bool Exists = false;
  struct stat Status = {};
};

FileStamp stampOf(const struct stat& st) {
#if CRESK_HAVE_STAT_MTIM
  const int64_t nsec = st.st_mtim.tv_nsec;
#elif CRESK_HAVE_STAT_MTIMESPEC
  const int64_t nsec = st.st_mtimespec.tv_nsec;
#else
  const int64_t nsec = 0;  // whole seconds; size and inode still tell most changes
#endif
  return FileStamp{.Device = static_cast<uint64_t>(st.st_dev),
                   .Inode = static_cast<uint64_t>(st.st_ino),
                   .Size = static_cast<int64_t>(st.st_size),
                   .ModifiedSec = static_cast<int64_t>(st.st_mtime),
                   .ModifiedNsec = nsec};
}

// The failure of a content source that failed on its own: the source knows
// why, and the failure has no text.
Status sourceFailed() { return Status::refused("", "", ""); }

Status notRegular(const std::string& path) { return Status::refused("", path, "not a regular file"); }

Status changed(const std::string& path) {
  return Status::refused("", path, "changed since it was read");
}

// Refused when `st` is not the file `expected` stamps (there is nothing to
// compare with when it is null).
Status stillTheSame(const std::string& path, const struct stat& st, const FileStamp* expected) {
  if (expected == nullptr || stampOf(st) == *expected) return {};
  return changed(path);
}

Status resolveTarget(const std::string& path, Target* target, const FileStamp* expected) {
  Result<std::string> resolved = realPath(path);
  if (!resolved.ok()) {
    struct stat st;
    if (resolved.status().code() != ENOENT || lstat(path.c_str(), &st) == 0) {
      // A dangling link, or a path we cannot look through.
      return resolved.status();
    }
    // Gone since it was read: writing it would bring back what was removed.
    if (expected != nullptr) return changed(path);
    target->Path = path;
    target->Status.st_mode = S_IFREG | 0644;
    return {};
  }
  target->Path = std::move(*resolved);
  if (stat(target->Path.c_str(), &target->Status) != 0) {
    return Status::fromErrno("stat", target->Path);
  }
  if (!S_ISREG(target->Status.st_mode)) return notRegular(target->Path);
  // Named by the path given: through a link swapped in, the target is
  // another file altogether.
  if (Status same = stillTheSame(path, target->Status, expected); !same.ok()) return same;
  // Renaming would replace a write-protected file, which writing it in
  // place never could; keep the protection.
  if (access(target->Path.c_str(), W_OK) != 0) return Status::fromErrno("open", target->Path);
  target->Exists = true;
  return {};
}

// Where an in-place update of `target` keeps its old text: next to it, or
// in a directory of the running user's own in the temporary directory,
// under the file's device and inode, so that a later run finds the copy
// from the file either way.
std::string copyNextTo(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return joinPath(dirName(target), "." + name + ".cresk-old");
}

// $TMPDIR (else /tmp)/cresk-old-UID: a temporary directory is shared, and
// anyone may have put a file of their own under a name that we make up.
std::string copyDirInTemp() {
  const TempDirectory tmp = tempDirectory();
  return joinPath(tmp.Absolute.empty() ? tmp.Given : tmp.Absolute,
                  "cresk-old-" + std::to_string(geteuid()));
}

// True when `dir` is a directory (not a link to one) of the running user
// with mode 0700: only then is what it holds ours.
bool isOwnPrivateDir(const std::string& dir) {
  struct stat st;
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 07777) == S_IRWXU;
}

std::string copyInTemp(const FileStamp& stamp) {
  return joinPath(copyDirInTemp(),
                  std::to_string(stamp.Device) + "-" + std::to_string(stamp.Inode));
}

// True for what a run of this user leaves as a copy: a regular file of its own.
bool isOwnCopy(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == geteuid(); }

// A copy of an in-place update's old text while it is made: armed for the
// second signal, which unlinks it, from before it exists until it is whole
// and on disk. From then on it is the old text of a file about to be torn,
// and stays until the new text is on disk.
class CopyBeingMade {
 public:
  // Makes `path`, which must not exist yet, with `text`, and puts it on
  // disk, its directory entry included: done, interrupted or failed (the
  // failure's op is "open" whatever step failed), nothing left but when done.
  Status make(const std::string& path, std::string_view text) {
    // Armed before the file exists, so it never is there unarmed; a file
    // already there is not ours to unlink, so it is looked for first (the
    // open still refuses one made meanwhile).
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return Status::failure("open", path, EEXIST);
    doomed_.arm(path);
    Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return Status::fromErrno("open", path);
    Status written = writeAll(fd.get(), text);
    if (written.ok() && fsync(fd.get()) != 0) written = Status::fromErrno("fsync");
    if (!written.ok()) {
      unlink(path.c_str());
      return written.isInterrupted() ? written : Status::failure("open", path, written.code());
    }
    Fd dir(open(dirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) fsync(dir.get());
    return {};
  }

 private:
  UnlinkOnSecondSignal doomed_;
};

// Keeps the old text of `target` (status `st`) in a copy, `*copy`: next to
// it, or where its directory takes none, in the temporary directory. A copy
// that an earlier run left next to it stops the write, which would lose
// it; anything else there is passed over.
Status keepCopy(const std::string& target, const struct stat& st, std::string_view old,
                std::string* copy) {
  *copy = copyNextTo(target);
  struct stat found;
  if (lstat(copy->c_str(), &found) == 0 && isOwnCopy(found)) {
    return Status::failure("open", *copy, EEXIST);
  }
  const Status nextTo = CopyBeingMade().make(*copy, old);
  if (nextTo.ok() || nextTo.isInterrupted()) return nextTo;
  const std::string dir = copyDirInTemp();
  if (mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return Status::fromErrno("mkdir", dir);
  if (!isOwnPrivateDir(dir)) return Status::failure("open", dir, EACCES);
  *copy = copyInTemp(stampOf(st));
  return CopyBeingMade().make(*copy, old);
}

// pwrite(2) of all of `data` at `offset`; `*written` counts the bytes that
// reached the file, also when it fails (a failure of "write" on `path`).
// When `interruptible`, in pieces with a look at the interrupt note
// between two.
Status writeAllAt(int fd, const std::string& path, std::string_view data, off_t offset,
                  size_t* written, bool interruptible = false) {
  constexpr size_t kPiece = 1 << 20;
  *written = 0;
  while (*written < data.size()) {
    if (interruptible && interruptPending()) return Status::interrupted();
    const size_t piece = std::min(data.size() - *written, kPiece);
    ssize_t n = pwrite(fd, data.data() + *written, piece, offset + static_cast<off_t>(*written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::fromErrno("write", path);
    }
    *written += static_cast<size_t>(n);
  }
  return {};
}

// The whole content of the file open as `fd`, read from its start: a
// failure of "read" on `path` (EISDIR for a directory), or interrupted.
Status readAllAt(int fd, const std::string& path, std::string* out) {
  out->clear();
  char buf[65536];
  for (;;) {
    if (interruptPending()) return Status::interrupted();
    ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(out->size()));
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return {};
    } else if (errno != EINTR) {
      return Status::fromErrno("read", path);
    }
  }
}

// Claims the room that growing the file `target` open as `fd` from `oldLen`
// to `newLen` bytes needs before a byte of the old text changes, so that a
// file-size limit or a full disk fails first; a failure of "write" (with no
// text when `source` failed).
Status claimRoom(int fd, const std::string& target, const ContentSource& source, off_t oldLen,
                 off_t newLen) {
#if CRESK_HAVE_FALLOCATE
  if (fallocate(fd, 0, oldLen, newLen - oldLen) == 0) return {};
  if (errno != EOPNOTSUPP && errno != ENOSYS) return Status::fromErrno("write", target);
#else
  (void)newLen;
#endif
  // Where nothing allocates ahead, the new text's own tail takes the room:
  // it lies past the old end, so no old byte changes.
  off_t at = 0;
  Status wrote;
  const bool made = source([&](std::string_view piece) {
    const off_t end = at + static_cast<off_t>(piece.size());
    if (end > oldLen) {
      const off_t from = std::max(at, oldLen);
      size_t n = 0;
      wrote = writeAllAt(fd, target, piece.substr(static_cast<size_t>(from - at)), from, &n);
      if (!wrote.ok()) return false;
    }
    at = end;
    return true;
  });
  if (made) return {};
  return !wrote.ok() ? wrote : sourceFailed();
}

// Writes the content over the file itself, so its inode, every hard link to
// it, its owner and its mode stay. The content is made once to learn its
// size, and the room is claimed first (a file-size limit or a full disk
// fails before a byte changes); should the write still fail, or an
// interrupt stop it, the bytes already overwritten get their old text back
// and the copy goes.
Status writeInPlace(const std::string& target, const ContentSource& source,
                    const FileStamp* expected) {
  Fd fd(open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return Status::fromErrno("open", target);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Status::fromErrno("fstat", target);
  if (!S_ISREG(st.st_mode)) return notRegular(target);
  if (Status same = stillTheSame(target, st, expected); !same.ok()) return same;
  off_t newLen = 0;
  if (!source([&](std::string_view piece) {
        newLen += static_cast<off_t>(piece.size());
        return true;
      })) {
    return sourceFailed();
  }
  // A run that ends at once (a closed standard output) waits until the
  // file is whole again.
  auto registry = lockCleanupRegistry();
  std::string old;
  if (Status read = readAllAt(fd.get(), target, &old); !read.ok()) return read;
  // Overwritten in place, the file holds a part of each text until the
  // write is done: a copy of the old one stays on disk until then, for
  // whoever finds the file torn after a SIGKILL or a power loss.
  std::string copy;
  if (Status kept = keepCopy(target, st, old, &copy); !kept.ok()) return kept;
  const off_t oldLen = static_cast<off_t>(old.size());
  // Puts the old text back over the bytes overwritten, and hands on why.
  auto fail = [&](Status why, size_t overwritten) {
    size_t restored = 0;
    const bool back =
        writeAllAt(fd.get(), target, std::string_view(old).substr(0, overwritten), 0, &restored).ok();
    if (ftruncate(fd.get(), oldLen) != 0) {
      // The text is back; only an extension claimed above may remain.
    }
    if (back) unlink(copy.c_str());
    return why;
  };
  if (newLen > oldLen) {
    if (Status room = claimRoom(fd.get(), target, source, oldLen, newLen); !room.ok()) {
      return fail(room, 0);
    }
  }
  size_t written = 0;
  Status wrote;
  const bool made = source([&](std::string_view piece) {
    size_t n = 0;
    wrote = writeAllAt(fd.get(), target, piece, static_cast<off_t>(written), &n, true);
    written += n;
    return wrote.ok();
  });
  // The overwritten bytes are at most the old length.
  const size_t overwritten = std::min(written, old.size());
  if (!made) return fail(!wrote.ok() ? wrote : sourceFailed(), overwritten);
  if (ftruncate(fd.get(), newLen) != 0) return fail(Status::fromErrno("write", target), overwritten);
  // Not known to be on disk: the copy stays.
  if (fsync(fd.get()) != 0) return Status::fromErrno("fsync", target);
  unlink(copy.c_str());
  return {};
}

// Flushes a directory entry change (the rename) to disk; best effort.
void syncDir(const std::string& dir) {
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

}  // namespace

PathKind pathKind(const std::string& path, bool followLink) {
  struct stat st;
  if ((followLink ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return PathKind::Missing;
  return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
}

Result<FileText> readFile(const std::string& path) {
  // A FIFO, device or socket could block the open or the reads, or never
  // end; only a regular file is read. The check by name keeps such a file
  // from being opened at all, the one on the descriptor holds whatever was
  // swapped in meanwhile. O_NONBLOCK keeps a FIFO's open from waiting for a
  // writer; it changes nothing for a regular file.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return notRegular(path);
  }
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return Status::fromErrno("open", path);
  if (fstat(fd.get(), &st) != 0) return Status::fromErrno("fstat", path);
  // A directory is left to the read, which fails at once with EISDIR.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return notRegular(path);
  FileText text;
  if (S_ISREG(st.st_mode) && st.st_size > 0) text.Content.reserve(static_cast<size_t>(st.st_size));
  if (Status read = readAllAt(fd.get(), path, &text.Content); !read.ok()) return read;
  text.Stamp = stampOf(st);
  return text;
}

Status replaceFile(const std::string& path, std::string_view content, const FileStamp* expected) {
  return replaceFileFrom(
      path, [content](const ContentSink& sink) { return sink(content); }, expected);
}

Status replaceFileFrom(const std::string& path, const ContentSource& source,
                       const FileStamp* expected) {
  Target target;
  if (Status resolved = resolveTarget(path, &target, expected); !resolved.ok()) return resolved;
  // A new inode would break the other links away from the text.
  if (target.Exists && target.Status.st_nlink > 1) return writeInPlace(target.Path, source, expected);

  const std::string dir = dirName(target.Path);
  std::string templ = joinPath(dir, ".cresk-update-XXXXXX");
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // The name is made where a second signal's handler finds it, so the file
  // is never there without the handler knowing; a name that mkstemp is
  // still making up is nobody's file.
  UnlinkOnSecondSignal doomed;
  char* name = doomed.arm(templ);
  if (name == nullptr) name = buf.data();
  // Known to the guardian from before it exists, for a SIGKILL.
  GuardedTempFile guarded;
  Fd fd;
  std::string tmpPath;
  {
    // A run that ends at once (a closed standard output) between making the
    // temporary file and tracking it would leave it behind.
    auto registry = lockCleanupRegistry();
    Result<Fd> made = guarded.make(name);
    if (!made.ok()) {
      const Status notMade = made.status();
      registry.unlock();
      doomed.disarm();
      // A directory that takes no new file (read-only, full) around a file
      // that may be written: the file itself takes the text.
      if (target.Exists) return writeInPlace(target.Path, source, expected);
      return notMade;
    }
    fd = std::move(*made);
    tmpPath = name;
    trackPath(tmpPath);
  }

  // Removes the temporary file, and hands on why.
  auto fail = [&](Status why) {
    fd.reset();
    unlink(tmpPath.c_str());
    untrackPath(tmpPath);
    return why;
  };
  Status wrote;
  const bool made = source([&](std::string_view piece) {
    wrote = writeAll(fd.get(), piece);
    return wrote.ok();
  });
  if (!made) {
    if (wrote.isInterrupted()) return fail(wrote);
    return fail(wrote.failed() ? Status::failure("write", tmpPath, wrote.code()) : sourceFailed());
  }
  if (target.Exists) {
    // The owner where we may set it (root), else at least the group where
    // we belong to it; before the mode, since a change of owner clears the
    // set-id bits.
    if (fchown(fd.get(), target.Status.st_uid, target.Status.st_gid) != 0 &&
        fchown(fd.get(), static_cast<uid_t>(-1), target.Status.st_gid) != 0) {
      // Not permitted: the replacement stays ours, as any new file would.
    }
  }
  if (fchmod(fd.get(), target.Status.st_mode & 07777) != 0) {
    return fail(Status::fromErrno("chmod", tmpPath));
  }
  // Without this a crash soon after the rename can leave an empty file.
  if (fsync(fd.get()) != 0) return fail(Status::fromErrno("fsync", tmpPath));
  if (close(fd.release()) != 0) return fail(Status::fromErrno("close", tmpPath));
  // Looked at again as late as can be: the file may have been saved anew
  // while the new text was written.
  struct stat now;
  if (expected != nullptr && (stat(target.Path.c_str(), &now) != 0 || stampOf(now) != *expected)) {
    return fail(changed(path));
  }
  if (rename(tmpPath.c_str(), target.Path.c_str()) != 0) {
    return fail(Status::fromErrno("rename", target.Path));
  }
  doomed.disarm();
  untrackPath(tmpPath);
  syncDir(dir);
  return {};
}

std::string leftoverUpdateCopy(const std::string& path, const FileStamp& stamp,
                               std::string* ignored) {
  Result<std::string> resolved = realPath(path);
  const std::string& target = resolved.ok() ? *resolved : path;
  ignored->clear();
  struct stat st;
  const std::string nextTo = copyNextTo(target);
  if (lstat(nextTo.c_str(), &st) == 0) {
    if (isOwnCopy(st)) return nextTo;
    *ignored = nextTo;
  }
  // What a directory that is not this user's own holds may be anyone's.
  if (!isOwnPrivateDir(copyDirInTemp())) return "";
  const std::string inTemp = copyInTemp(stamp);
  if (lstat(inTemp.c_str(), &st) == 0) {
    if (isOwnCopy(st)) return inTemp;
    if (ignored->empty()) *ignored = inTemp;
  }
  return "";
}

Status touchFile(const std::string& path) {
  // Opening a FIFO for writing waits for a reader, and opening a device may
  // act on it: only a regular file, or none, is opened. O_NONBLOCK keeps the
  // open from waiting should a FIFO be swapped in after the check; the check
  // on the descriptor then refuses it.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular(path);
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.valid()) return Status::fromErrno("open", path);
  if (fstat(fd.get(), &st) != 0) return Status::fromErrno("fstat", path);
  if (!S_ISREG(st.st_mode)) return notRegular(path);
  if (futimens(fd.get(), nullptr) != 0) return Status::fromErrno("futimens", path);
  return {};
}

}  // namespace cresk
