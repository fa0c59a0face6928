#include "fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "cleanup.h"
#include "paths.h"
#include "process.h"

namespace cresk {
namespace {

// The file that writing to `path` must replace: the end of its chain of
// symbolic links, and its permission bits. A path that does not exist yet is
// its own target, with the mode a new test file gets.
bool resolveTarget(const std::string& path, std::string* target, mode_t* mode, std::string* err) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    const int realpathErr = errno;
    struct stat st;
    if (realpathErr != ENOENT || lstat(path.c_str(), &st) == 0) {
      // A dangling link, or a path we cannot look through.
      *err = platformError("realpath", path, realpathErr);
      return false;
    }
    *target = path;
    *mode = 0644;
    return true;
  }
  *target = resolved;
  free(resolved);
  struct stat st;
  if (stat(target->c_str(), &st) != 0) {
    *err = platformError("stat", *target, errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = *target + ": not a regular file";
    return false;
  }
  // Renaming would replace a write-protected file, which writing it in
  // place never could; keep the protection.
  if (access(target->c_str(), W_OK) != 0) {
    *err = platformError("open", *target, errno);
    return false;
  }
  *mode = st.st_mode & 07777;
  return true;
}

// Flushes a directory entry change (the rename) to disk; best effort.
void syncDir(const std::string& dir) {
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

}  // namespace

bool readFile(const std::string& path, std::string* content, std::string* err, int* errnum) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errnum != nullptr) *errnum = errno;
    *err = platformError("open", path, errno);
    return false;
  }
  content->clear();
  struct stat st;
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content->reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      content->append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      if (errnum != nullptr) *errnum = errno;
      *err = platformError("read", path, errno);
      return false;
    }
  }
}

bool replaceFile(const std::string& path, std::string_view content, std::string* err) {
  std::string target;
  mode_t mode = 0;
  if (!resolveTarget(path, &target, &mode, err)) return false;

  const std::string dir = dirName(target);
  std::string templ = joinPath(dir, ".cresk-update-XXXXXX");
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  Fd fd;
  std::string tmpPath;
  {
    // An interrupt between making the temporary file and tracking it would
    // leave it behind.
    auto registry = lockCleanupRegistry();
    fd.reset(mkostemp(buf.data(), O_CLOEXEC));
    if (!fd.valid()) {
      *err = platformError("mkstemp", templ, errno);
      return false;
    }
    tmpPath = buf.data();
    trackPath(tmpPath);
  }

  auto fail = [&](std::string_view op, int errnum, std::string_view failedPath) {
    *err = platformError(op, failedPath, errnum);
    fd.reset();
    unlink(tmpPath.c_str());
    untrackPath(tmpPath);
    return false;
  };
  if (!writeAll(fd.get(), content)) return fail("write", errno, tmpPath);
  if (fchmod(fd.get(), mode) != 0) return fail("chmod", errno, tmpPath);
  // Without this a crash soon after the rename can leave an empty file.
  if (fsync(fd.get()) != 0) return fail("fsync", errno, tmpPath);
  if (close(fd.release()) != 0) return fail("close", errno, tmpPath);
  if (rename(tmpPath.c_str(), target.c_str()) != 0) return fail("rename", errno, target);
  untrackPath(tmpPath);
  syncDir(dir);
  return true;
}

bool makeScratchDir(std::string* path, std::string* err, int* errnum) {
  int ignored = 0;
  if (errnum == nullptr) errnum = &ignored;
  *errnum = 0;
  const char* tmp = getenv("TMPDIR");
  std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  // A relative TMPDIR must not make HOME and CRESK_DIR relative.
  std::string absBase;
  if (!absPath(base, &absBase)) {
    *err = "mkdtemp " + base + ": cannot determine the working directory";
    return false;
  }
  std::string templ = joinPath(absBase, "cresk-XXXXXX");
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // Made and tracked under the registry's lock: an interrupt either comes
  // before the directory exists or finds it tracked.
  auto registry = lockCleanupRegistry();
  if (mkdtemp(buf.data()) == nullptr) {
    *errnum = errno;
    *err = platformError("mkdtemp", templ, *errnum);
    return false;
  }
  // mkdtemp's 0700 is subject to the umask; the directory must be exactly 0700.
  chmod(buf.data(), S_IRWXU);
  // Resolved once, so that the shell's working directory (which pwd shows
  // resolved), HOME and CRESK_DIR all name it alike.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(buf.data(), nullptr), &free);
  if (resolved == nullptr) {
    *errnum = errno;
    *err = platformError("realpath", buf.data(), *errnum);
    rmdir(buf.data());
    return false;
  }
  *path = resolved.get();
  trackPath(*path);
  return true;
}

namespace {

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

// Removes everything inside the directory open as `dirFd`, which it closes.
// Works through descriptors only, so a symbolic link made or swapped in by a
// process still running in the tree never leads the removal outside it.
void removeContents(int dirFd) {
  // A directory a test made read-only (chmod 500) opens fine, but nothing
  // in it could be unlinked.
  struct stat st;
  if (fstat(dirFd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) fchmod(dirFd, S_IRWXU);
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    close(dirFd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.push_back(e->d_name);
  }
  int fd = dirfd(dir);
  for (const std::string& name : names) {
    if (unlinkat(fd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    int child = openSubdirectory(fd, name.c_str());
    if (child < 0) continue;
    removeContents(child);
    unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  closedir(dir);
}

}  // namespace

void removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  // Without a descriptor to spare (every file at once under a low limit) an
  // empty directory, as a file that never started a shell leaves, still goes.
  int fd = openSubdirectory(AT_FDCWD, path.c_str());
  if (fd >= 0) removeContents(fd);
  rmdir(path.c_str());
}

}  // namespace cresk
