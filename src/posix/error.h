// Error texts for failed system calls, and the errors that mean "out of
// resources for now".
#pragma once

#include <string>
#include <string_view>

namespace cresk {

/// "op: reason", or "op path: reason" when `path` is not empty.
std::string platformError(std::string_view op, std::string_view path, int errnum);

/// The reason for `errnum` in the same words on every system: the C
/// libraries word some errors differently (musl's "No file descriptors
/// available" for EMFILE), and users' scripts compare these texts.
std::string errorText(int errnum);

/// True for the errors that mean the process or the system is out of
/// descriptors or processes for now (EMFILE, ENFILE, EAGAIN): the same call
/// may succeed once something else has given its share back.
bool isExhaustion(int errnum);

}  // namespace cresk
