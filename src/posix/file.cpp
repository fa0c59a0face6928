#include "posix/file.h"

#include "cresk_features.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "posix/cleanup.h"
#include "posix/error.h"
#include "posix/fd.h"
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
// in the temporary directory under its device and inode, so that a later
// run finds the copy from the file either way.
std::string copyNextTo(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return joinPath(dirName(target), "." + name + ".cresk-old");
}

std::string copyInTemp(const FileStamp& stamp) {
  const TempDirectory tmp = tempDirectory();
  return joinPath(tmp.Absolute.empty() ? tmp.Given : tmp.Absolute, "cresk-old-" + std::to_string(stamp.Device) + "-" +
                            std::to_string(stamp.Inode));
}

// Writes `text` to `path`, a file that must not exist yet, and puts it on
// disk, its directory entry included; nothing is left when it cannot, and
// the failure's op is "open" whatever step failed.
Status keepCopy(const std::string& path, std::string_view text) {
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return Status::fromErrno("open", path);
  Status written = writeAll(fd.get(), text);
  if (written.ok() && fsync(fd.get()) != 0) written = Status::fromErrno("fsync");
  if (!written.ok()) {
    unlink(path.c_str());
    return Status::failure("open", path, written.code());
  }
  Fd dir(open(dirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) fsync(dir.get());
  return {};
}

// pwrite(2) of all of `data` at `offset`; `*written` counts the bytes that
// reached the file, also when it fails (the error number then).
int writeAllAt(int fd, std::string_view data, off_t offset, size_t* written) {
  *written = 0;
  while (*written < data.size()) {
    ssize_t n = pwrite(fd, data.data() + *written, data.size() - *written,
                       offset + static_cast<off_t>(*written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    *written += static_cast<size_t>(n);
  }
  return 0;
}

// The whole content of the file open as `fd`, read from its start; a failed
// read's error number (EISDIR for a directory), else 0.
int readAllAt(int fd, std::string* out) {
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(out->size()));
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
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
  int writeErr = 0;
  const bool made = source([&](std::string_view piece) {
    const off_t end = at + static_cast<off_t>(piece.size());
    if (end > oldLen) {
      const off_t from = std::max(at, oldLen);
      size_t n = 0;
      writeErr = writeAllAt(fd, piece.substr(static_cast<size_t>(from - at)), from, &n);
      if (writeErr != 0) return false;
    }
    at = end;
    return true;
  });
  if (made) return {};
  return writeErr != 0 ? Status::failure("write", target, writeErr) : sourceFailed();
}

// Writes the content over the file itself, so its inode, every hard link to
// it, its owner and its mode stay. The content is made once to learn its
// size, and the room is claimed first (a file-size limit or a full disk
// fails before a byte changes); should the write still fail, the bytes
// already overwritten get their old text back. Interrupts wait until the
// file is whole again.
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
  auto registry = lockCleanupRegistry();
  std::string old;
  if (const int readErr = readAllAt(fd.get(), &old); readErr != 0) {
    return Status::failure("read", target, readErr);
  }
  // Overwritten in place, the file holds a part of each text until the
  // write is done: a copy of the old one stays on disk until then, for
  // whoever finds the file torn after a SIGKILL or a power loss. One left
  // by such a run stops this write, which would lose it.
  std::string copy = copyNextTo(target);
  if (Status kept = keepCopy(copy, old); !kept.ok()) {
    if (kept.code() == EEXIST) return kept;
    copy = copyInTemp(stampOf(st));
    if (kept = keepCopy(copy, old); !kept.ok()) return kept;
  }
  const off_t oldLen = static_cast<off_t>(old.size());
  // Puts the old text back over the bytes overwritten, and hands on why.
  auto fail = [&](Status why, size_t overwritten) {
    size_t restored = 0;
    const bool back =
        writeAllAt(fd.get(), std::string_view(old).substr(0, overwritten), 0, &restored) == 0;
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
  int writeErr = 0;
  const bool made = source([&](std::string_view piece) {
    size_t n = 0;
    writeErr = writeAllAt(fd.get(), piece, static_cast<off_t>(written), &n);
    written += n;
    return writeErr == 0;
  });
  // The overwritten bytes are at most the old length.
  const size_t overwritten = std::min(written, old.size());
  if (!made) {
    return fail(writeErr != 0 ? Status::failure("write", target, writeErr) : sourceFailed(),
                overwritten);
  }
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
  if (const int readErr = readAllAt(fd.get(), &text.Content); readErr != 0) {
    return Status::failure("read", path, readErr);
  }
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
  Fd fd;
  std::string tmpPath;
  {
    // An interrupt between making the temporary file and tracking it would
    // leave it behind.
    auto registry = lockCleanupRegistry();
#if CRESK_HAVE_MKOSTEMP
    fd.reset(mkostemp(buf.data(), O_CLOEXEC));
#else
    {
      auto making = lockDescriptorMaking();
      fd.reset(mkstemp(buf.data()));
      if (fd.valid()) setCloseOnExec(fd.get());
    }
#endif
    if (!fd.valid()) {
      const Status notMade = Status::fromErrno("mkstemp", templ);
      registry.unlock();
      // A directory that takes no new file (read-only, full) around a file
      // that may be written: the file itself takes the text.
      if (target.Exists) return writeInPlace(target.Path, source, expected);
      return notMade;
    }
    tmpPath = buf.data();
    trackPath(tmpPath);
  }

  // Removes the temporary file, and hands on why.
  auto fail = [&](Status why) {
    fd.reset();
    unlink(tmpPath.c_str());
    untrackPath(tmpPath);
    return why;
  };
  int writeErr = 0;
  const bool made = source([&](std::string_view piece) {
    const Status written = writeAll(fd.get(), piece);
    writeErr = written.code();
    return written.ok();
  });
  if (!made) return fail(writeErr != 0 ? Status::failure("write", tmpPath, writeErr) : sourceFailed());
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
  untrackPath(tmpPath);
  syncDir(dir);
  return {};
}

std::string leftoverUpdateCopy(const std::string& path, const FileStamp& stamp) {
  Result<std::string> resolved = realPath(path);
  const std::string& target = resolved.ok() ? *resolved : path;
  struct stat st;
  for (const std::string& copy : {copyNextTo(target), copyInTemp(stamp)}) {
    if (lstat(copy.c_str(), &st) == 0) return copy;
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
