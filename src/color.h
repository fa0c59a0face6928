// ANSI colour, decided once per process from NO_COLOR, TERM and standard output.
#pragma once

#include <string>
#include <string_view>

namespace cresk {

/// The process-wide switch; set once at start-up, only read afterwards.
extern bool colorEnabled;

/// Decides the switch: NO_COLOR, then TERM=dumb, then stdout a character device.
bool detectColor();

/// The text wrapped in its style and a reset when colour is on, else unchanged.
std::string red(std::string_view s);
std::string green(std::string_view s);
std::string dim(std::string_view s);

}  // namespace cresk
