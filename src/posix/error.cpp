#include "posix/error.h"

#include <cerrno>
#include <cstring>

namespace cresk {
namespace {

struct Wording {
  int Errnum;
  const char* Text;
};

// The errors a file system, a process start or a descriptor limit can give,
// in the words of the GNU C library, which the tester's texts have always
// carried. Others fall back to the system's own words.
constexpr Wording kWordings[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {ESRCH, "No such process"},
    {EINTR, "Interrupted system call"},
    {EIO, "Input/output error"},
    {ENXIO, "No such device or address"},
    {E2BIG, "Argument list too long"},
    {ENOEXEC, "Exec format error"},
    {EBADF, "Bad file descriptor"},
    {ECHILD, "No child processes"},
    {EAGAIN, "Resource temporarily unavailable"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EFAULT, "Bad address"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Invalid cross-device link"},
    {ENODEV, "No such device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many open files in system"},
    {EMFILE, "Too many open files"},
    {ENOTTY, "Inappropriate ioctl for device"},
    {ETXTBSY, "Text file busy"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {ESPIPE, "Illegal seek"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {EPIPE, "Broken pipe"},
    {ENAMETOOLONG, "File name too long"},
    {ENOSYS, "Function not implemented"},
    {ENOTEMPTY, "Directory not empty"},
    {ELOOP, "Too many levels of symbolic links"},
    {EOVERFLOW, "Value too large for defined data type"},
    {EDQUOT, "Disk quota exceeded"},
    {ESTALE, "Stale file handle"},
};

}  // namespace

std::string errorText(int errnum) {
  for (const Wording& w : kWordings) {
    if (w.Errnum == errnum) return w.Text;
  }
  // strerror may reuse its buffer on a later call, so the text is copied into the returned string
  // here.
  return std::strerror(errnum);
}

// For example, "chdir", "/tmp/x" and ENOENT give "chdir /tmp/x: No such file or directory", while
// "fcntl" with an empty path and EMFILE gives "fcntl: Too many open files".
std::string platformError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += errorText(errnum);
  return text;
}

Status Status::fromErrno(std::string_view op, std::string_view path) {
  return failure(op, path, errno);
}

// Out of descriptors (EMFILE, ENFILE) or processes (EAGAIN) for now.
bool Status::exhausted() const {
  return failed() && (code_ == EMFILE || code_ == ENFILE || code_ == EAGAIN);
}

bool Status::wouldBlock() const {
  return failed() && (code_ == EAGAIN || code_ == EWOULDBLOCK);
}

std::string Status::text() const {
  switch (kind_) {
    case Kind::Done:
      return {};
    case Kind::Interrupted:
      return "interrupted";
    case Kind::Failed:
      break;
  }
  // Of the op, the path and the reason, those there are.
  std::string text = op_;
  if (!path_.empty()) {
    if (!text.empty()) text += ' ';
    text += path_;
  }
  const std::string reason = code_ != 0 ? errorText(code_) : reason_;
  if (text.empty()) return reason;
  text += ": ";
  text += reason;
  return text;
}

}  // namespace cresk
