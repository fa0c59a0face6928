// The one reader of unsigned decimal digits; each caller applies its own
// rule for a sign, for what may follow and for a value past its range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cresk {

/// A run of ASCII digits read from the start of a text.
struct Digits {
  size_t Length = 0;      // digits read; 0 when the text does not start with one
  uint64_t Value = 0;     // their value, or the limit when it is larger
  bool Overflow = false;  // the value was larger than the limit
};

/// Reads every digit at the start of `text`, however many, as a number of
/// at most `limit`: a larger one is held at `limit` with Overflow set.
Digits readDigits(std::string_view text, uint64_t limit);

/// True when `text` is one or more digits and nothing else, with a value of
/// at most `limit`, which goes to `*value`.
bool parseDigits(std::string_view text, uint64_t limit, uint64_t* value);

}  // namespace cresk
