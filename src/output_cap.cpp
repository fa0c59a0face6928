/*
 * Turns a size text into a byte limit by scaling its digits by a suffix's unit, with the
 * environment variable's value going through the same parser over a preset default.
 */
#include "output_cap.h"

#include <cstdlib>

#include "decimal.h"

namespace cresk {

bool parseOutputCap(std::string_view text, OutputCap* cap) {
  int64_t unit = 1;
  std::string_view digits = text;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'K': unit = int64_t{1} << 10; break;
      case 'M': unit = int64_t{1} << 20; break;
      case 'G': unit = int64_t{1} << 30; break;
      default: break;
    }
    if (unit != 1) digits.remove_suffix(1);
  }
  // The largest count whose bytes still fit in int64.
  uint64_t count = 0;
  // Dividing the limit by the unit keeps the multiplication below from overflowing: with K, the
  // count may reach 2^53 - 1.
  if (!parseDigits(digits, static_cast<uint64_t>(INT64_MAX / unit), &count) || count == 0) return false;
  cap->Bytes = static_cast<int64_t>(count) * unit;
  cap->Text = std::string(text);
  return true;
}

bool outputCapFromEnvironment(OutputCap* cap, std::string* err) {
  *cap = OutputCap{};
  const char* value = std::getenv("CRESK_MAX_OUTPUT");
  if (value == nullptr || *value == '\0') return true;
  // A rejected value leaves the default in `*cap`, since the parser writes only on success.
  if (parseOutputCap(value, cap)) return true;
  *err = "invalid CRESK_MAX_OUTPUT \"" + std::string(value) +
         "\": want a number of bytes above 0 with an optional K, M or G suffix";
  return false;
}

}  // namespace cresk
