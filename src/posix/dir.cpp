#include "posix/dir.h"

#include "cresk_features.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cresk {
namespace {

// The stream is the system's DIR, kept behind a type of the listing's own
// so that its header needs no <dirent.h>.
template <typename Stream>
DIR* dirOf(Stream* stream) {
  return reinterpret_cast<DIR*>(stream);
}

}  // namespace

void DirListing::Closer::operator()(Stream* stream) const { closedir(dirOf(stream)); }

// opendir is not bound to make its descriptor close-on-exec; this is.
DirListing::DirListing(const std::string& path) : DirListing(AT_FDCWD, path.c_str()) {}

DirListing::DirListing(int dirFd) : DirListing(dirFd, nullptr) {}

// `path` null: the directory open as `dirFd` itself.
DirListing::DirListing(int dirFd, const char* path) {
  const int fd = openat(dirFd, path != nullptr ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) stream_.reset(reinterpret_cast<Stream*>(fdopendir(fd)));
  if (stream_ != nullptr) return;
  status_ = Status::fromErrno("open", path != nullptr ? path : "");
  if (fd >= 0) close(fd);
}

bool DirListing::next(const char** name) {
  Entry e;
  if (!next(&e)) return false;
  *name = e.Name;
  return true;
}

bool DirListing::next(Entry* entry) {
  while (stream_ != nullptr) {
    errno = 0;
    const dirent* e = readdir(dirOf(stream_.get()));
    if (e == nullptr) {
      if (errno != 0) status_ = Status::fromErrno("readdir");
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
