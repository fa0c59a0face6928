// The cap on what one file's shell may print, read from CRESK_MAX_OUTPUT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cresk {

/// A limit on captured output: its size in bytes and the text it was given
/// as, which names it in the error of a file that goes past it.
struct OutputCap {
  int64_t Bytes = int64_t{1} << 30;
  std::string Text = "1G";
};

/// Reads "N", "NK", "NM" or "NG" (N decimal digits, at least 1; K, M and G
/// are 1024, 1024^2 and 1024^3). False for anything else, 0 included, and
/// for a size past the int64 range.
bool parseOutputCap(std::string_view text, OutputCap* cap);

/// The cap from CRESK_MAX_OUTPUT, or the default of 1G when it is unset or
/// empty. False, with `err` naming the variable and its value, when it is
/// set to something parseOutputCap rejects.
bool outputCapFromEnvironment(OutputCap* cap, std::string* err);

}  // namespace cresk
