#include "posix/error.h"

#include <cerrno>
#include <cstring>

namespace cresk {

std::string platformError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += std::strerror(errnum);
  return text;
}

bool isExhaustion(int errnum) {
  return errnum == EMFILE || errnum == ENFILE || errnum == EAGAIN;
}

}  // namespace cresk
