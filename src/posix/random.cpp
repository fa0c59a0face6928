#include "posix/random.h"

#include "cresk_features.h"

#include <fcntl.h>
#include <unistd.h>
#if CRESK_HAVE_GETRANDOM || CRESK_HAVE_GETENTROPY_IN_SYS_RANDOM
#include <sys/random.h>
#endif

#include <algorithm>
#include <cerrno>

#include "posix/fd.h"

namespace cresk {

Status secureRandomBytes(unsigned char* buf, size_t n) {
#if CRESK_HAVE_GETRANDOM
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (got == n) return {};
#endif
#if CRESK_HAVE_GETENTROPY || CRESK_HAVE_GETENTROPY_IN_SYS_RANDOM
  // Like getrandom, it needs no descriptor, so it works when none is free.
  // It gives at most 256 bytes a call.
  for (size_t at = 0; at < n; at += 256) {
    if (getentropy(buf + at, std::min<size_t>(n - at, 256)) != 0) {
      return Status::fromErrno("getentropy");
    }
  }
  return {};
#else
  Fd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Status::fromErrno("open", "/dev/urandom");
  size_t read = 0;
  while (read < n) {
    const Result<size_t> r = readSome(fd.get(), reinterpret_cast<char*>(buf) + read, n - read);
    if (r.status().isInterrupted()) continue;
    if (!r.ok()) return r.status();
    // The end of a source that should never end.
    if (*r == 0) return Status::refused("read", "/dev/urandom", "ended early");
    read += *r;
  }
  return {};
#endif
}

}  // namespace cresk
