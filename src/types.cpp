#include "types.h"

namespace cresk {

bool exitCodeOK(::cresk::ExitCodeType ecType, int64_t ecValue, int64_t actual) {
  switch (ecType) {
    case ExitCodeExact:
      return actual == ecValue;
    case ExitCodeWildcard:
      return actual != 0;
    default:  // ExitCodeNone, and anything outside the three
      return actual == 0;
  }
}

}  // namespace cresk
