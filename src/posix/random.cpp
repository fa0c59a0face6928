#include "posix/random.h"

#include "cresk_features.h"

#include <fcntl.h>
#include <unistd.h>
#if CRESK_HAVE_GETRANDOM
#include <sys/random.h>
#endif

#include <cerrno>

#include "posix/fd.h"

namespace cresk {
namespace {

bool readUrandom(unsigned char* buf, size_t n) {
  Fd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd.get(), buf + got, n - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r == 0 || errno != EINTR) {
      break;
    }
  }
  return got == n;
}

}  // namespace

bool secureRandomBytes(unsigned char* buf, size_t n) {
#if CRESK_HAVE_GETRANDOM
  // No descriptor needed; the device stays the way out where the call is
  // refused (an old kernel, a seccomp filter).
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
  if (got == n) return true;
#endif
  return readUrandom(buf, n);
}

}  // namespace cresk
