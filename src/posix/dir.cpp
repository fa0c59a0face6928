#include "posix/dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cresk {

DirListing::DirListing(const std::string& path) : dir_(opendir(path.c_str())) {
  if (dir_ == nullptr) error_ = errno;
}

DirListing::DirListing(int dirFd) {
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) dir_.reset(fdopendir(fd));
  if (dir_ != nullptr) return;
  error_ = errno;
  if (fd >= 0) close(fd);
}

bool DirListing::next(const char** name) {
  while (dir_ != nullptr) {
    errno = 0;
    const dirent* e = readdir(dir_.get());
    if (e == nullptr) {
      error_ = errno;
      return false;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    *name = e->d_name;
    return true;
  }
  return false;
}

}  // namespace cresk
