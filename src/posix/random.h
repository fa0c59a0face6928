// The system's secure random source.
#pragma once

#include <cstddef>

#include "posix/error.h"

namespace cresk {

/// Fills `buf` with `n` bytes from the system's secure random source; a
/// failure when it gives fewer.
Status secureRandomBytes(unsigned char* buf, size_t n);

}  // namespace cresk
