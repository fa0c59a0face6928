// Whole-file reading and writing.
// Error texts name the operation, the path and the reason.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "posix/error.h"

namespace cresk {

/// What a path names.
enum class PathKind { Missing, Directory, Other };

/// What `path` names, through a final symbolic link when `followLink`.
/// Missing covers every failure to look (a directory that cannot be
/// searched, say).
PathKind pathKind(const std::string& path, bool followLink);

/// What tells one version of a file from another: the file (device and
/// inode), its size and its modification time.
struct FileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedSec = 0;
  int64_t ModifiedNsec = 0;

  bool operator==(const FileStamp&) const = default;
};

/// A file's whole content, and its stamp as it was read.
struct FileText {
  std::string Content;
  FileStamp Stamp;
};

/// Reads the whole file ("open /abs/path: No such file or directory" when it
/// cannot). Anything but a regular file or a directory (a FIFO, a device, a
/// socket) is refused without waiting and without reading: "/abs/path: not
/// a regular file". A pending interrupt stops the reading (interrupted).
Result<FileText> readFile(const std::string& path);

/// Replaces the file's content through a temporary file in the same directory
/// and a rename, keeping its permission bits (a new file gets 0644) and,
/// where the process may set them, its owner and group; a path through a
/// symbolic link is replaced at its target, and a file we may not write is
/// refused. A file with other hard links, or in a directory that takes no
/// temporary file, is written in place instead (room claimed first, the
/// old bytes put back should the write fail or an interrupt stop it; the
/// old text kept in a copy, see leftoverUpdateCopy, until the new one is on
/// disk, and no such write while a copy from an earlier one is still
/// there). On failure, an interrupt's included, the original is untouched
/// and no temporary file or copy remains; a second signal's end, which
/// unlinks them, leaves none either.
/// With `expected`, a file that is no longer the one so stamped (saved anew,
/// replaced by a link to another file, changed, removed) is left alone:
/// "/abs/path: changed since it was read".
Status replaceFile(const std::string& path, std::string_view content,
                   const FileStamp* expected = nullptr);

/// The copy an in-place update keeps of a file's old text until the new
/// text is on disk, when a run killed meanwhile (or a power loss) left one
/// behind: "" when there is none. It is ".NAME.cresk-old" next to the file,
/// or "DEVICE-INODE" in "cresk-old-UID" in $TMPDIR (else /tmp), a directory
/// of the running user's own with mode 0700, where the file's directory
/// took no new file. Only a regular file of the running user is such a
/// copy; the path of anything else found there is set in `ignored`.
std::string leftoverUpdateCopy(const std::string& path, const FileStamp& stamp,
                               std::string* ignored);

/// Takes one piece of a file's content; false when it could not be written.
using ContentSink = std::function<bool(std::string_view)>;

/// Makes a file's content in pieces, handing each to the sink in order;
/// false when the sink refused one or the rest could not be made. It may be
/// called more than once and must give the same bytes each time.
using ContentSource = std::function<bool(const ContentSink&)>;

/// replaceFile with the content made by `source` as it is written, so that
/// it is never held whole. When the source fails without a failed write,
/// the failure has no text (the source knows why).
Status replaceFileFrom(const std::string& path, const ContentSource& source,
                       const FileStamp* expected = nullptr);

/// Creates the file if it is missing and sets its times to now, as touch(1)
/// does; the content is kept. Anything but a regular file (a FIFO, a
/// device, a directory) is refused without waiting and without writing:
/// "/abs/path: not a regular file".
Status touchFile(const std::string& path);

}  // namespace cresk
