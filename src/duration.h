// Duration texts such as "10s", "1.5s", "250ms" or "1m30s".
#pragma once

#include <string>
#include <string_view>

#include "types.h"

namespace cresk {

/// Parses a duration text; on failure returns false and sets `err` to
/// "time: invalid duration \"...\"" or one of the two other messages.
bool parseDuration(std::string_view text, Duration* out, std::string* err);

}  // namespace cresk
