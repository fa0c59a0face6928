// Unbuffered writes to the standard streams: each call of up to PIPE_BUF
// bytes is one write(2), so lines from parallel files interleave only as
// whole lines. A pending interrupt drops what is written meanwhile, until
// the run takes it for its report.
#pragma once

#include <string_view>

namespace cresk {

/// Writes all of `s` to standard output. A closed standard output is noted
/// as an interrupt (noteClosedOutput), and nothing more is written to it.
void writeOut(std::string_view s);

/// True when standard output is a character device: a terminal, or the
/// null device.
bool standardOutputIsCharacterDevice();

/// Writes all of `s` to standard error; failures are ignored. (For any other
/// descriptor, writeAll in fd.h.)
void writeErr(std::string_view s);

}  // namespace cresk
