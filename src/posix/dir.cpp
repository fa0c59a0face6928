/*
 * Both public constructors lead to the openat one, which leaves either an open stream or an error
 * number. next then reads that stream until readdir gives null. After a failed open it returns
 * false at once and the error stays.
 */
#include "posix/dir.h"

#include "cresk_features.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cresk {

// opendir is not bound to make its descriptor close-on-exec; this is.
DirListing::DirListing(const std::string& path) : DirListing(AT_FDCWD, path.c_str()) {}

DirListing::DirListing(int dirFd) : DirListing(dirFd, ".") {}

DirListing::DirListing(int dirFd, const char* path) {
  const int fd = openat(dirFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) dir_.reset(fdopendir(fd));
  if (dir_ != nullptr) return;
  // Saved before close, which may change errno. A failed fdopendir leaves fd with the caller.
  error_ = errno;
  if (fd >= 0) close(fd);
}

bool DirListing::next(const char** name) {
  Entry e;
  if (!next(&e)) return false;
  *name = e.Name;
  return true;
}

bool DirListing::next(Entry* entry) {
  while (dir_ != nullptr) {
    // readdir returns null both at the end and on failure, and only a failure sets errno.
    errno = 0;
    const dirent* e = readdir(dir_.get());
    if (e == nullptr) {
      error_ = errno;
      return false;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    entry->Name = e->d_name;
    entry->Ino = static_cast<uint64_t>(e->d_ino);
#if CRESK_HAVE_DIRENT_D_TYPE
    entry->TypeKnown = e->d_type != DT_UNKNOWN;
    entry->IsDir = e->d_type == DT_DIR;
#endif
    return true;
  }
  return false;
}

}  // namespace cresk
