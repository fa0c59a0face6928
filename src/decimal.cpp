/*
 * Reads decimal digits under a caller's limit, checking each step before multiplying so that the
 * value cannot wrap.
 */
#include "decimal.h"

namespace cresk {

Digits readDigits(std::string_view text, uint64_t limit) {
  Digits d;
  for (; d.Length < text.size(); ++d.Length) {
    const char c = text[d.Length];
    if (c < '0' || c > '9') break;
    if (d.Overflow) continue;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // With limit 255, value 25 and digit 6, (255 - 6) / 10 is 24, so 256 overflows. Testing the
    // digit first keeps the subtraction from wrapping.
    if (digit > limit || d.Value > (limit - digit) / 10) {
      d.Overflow = true;
      d.Value = limit;
      continue;
    }
    d.Value = d.Value * 10 + digit;
  }
  return d;
}

bool parseDigits(std::string_view text, uint64_t limit, uint64_t* value) {
  const Digits d = readDigits(text, limit);
  if (d.Length == 0 || d.Length != text.size() || d.Overflow) return false;
  *value = d.Value;
  return true;
}

}  // namespace cresk
