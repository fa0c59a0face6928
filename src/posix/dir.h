// Reading the entries of a directory through a stream that closes itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "posix/error.h"

namespace cresk {

/// The entries of one directory, read one at a time; "." and ".." are left
/// out. The directory is closed when the listing goes away.
class DirListing {
 public:
  /// One entry as the directory itself records it, without a look at the
  /// file: a mount point shows the directory it covers.
  struct Entry {
    const char* Name = nullptr;
    uint64_t Ino = 0;
    bool IsDir = false;    // known to be a directory
    bool TypeKnown = false;  // false: the file system did not say
  };

  /// Opens the directory at `path`; see ok() and status().
  explicit DirListing(const std::string& path);
  /// Opens the directory open as `dirFd` through a descriptor of its own,
  /// so `dirFd` stays usable (for unlinkat, say) and keeps its offset.
  explicit DirListing(int dirFd);

  /// True when the directory was opened.
  bool ok() const { return stream_ != nullptr; }
  /// The next name; false at the end of the directory, on a read error and
  /// when it could not be opened. The name stays valid until the next call.
  bool next(const char** name);
  /// As next(name), with the entry's inode number and type.
  bool next(Entry* entry);
  /// A failed open ("open", on the path given) or read ("readdir"); done
  /// while there is neither, at a clean end too.
  const Status& status() const { return status_; }

 private:
  DirListing(int dirFd, const char* path);
  // The system's directory stream, which only dir.cpp knows.
  struct Stream;
  struct Closer {
    void operator()(Stream* stream) const;
  };
  std::unique_ptr<Stream, Closer> stream_;
  Status status_;
};

}  // namespace cresk
