// The system's secure random source.
#pragma once

#include <cstddef>

namespace cresk {

/// Fills `buf` with `n` bytes from the system's secure random source; false
/// when it gives fewer.
bool secureRandomBytes(unsigned char* buf, size_t n);

}  // namespace cresk
