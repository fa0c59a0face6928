#include "output_cap.h"

#include <cstdlib>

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
  if (digits.empty()) return false;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(value, int64_t{10}, &value) ||
        __builtin_add_overflow(value, int64_t{c - '0'}, &value)) {
      return false;
    }
  }
  int64_t bytes;
  if (value == 0 || __builtin_mul_overflow(value, unit, &bytes)) return false;
  cap->Bytes = bytes;
  cap->Text = std::string(text);
  return true;
}

bool outputCapFromEnvironment(OutputCap* cap, std::string* err) {
  *cap = OutputCap{};
  const char* value = std::getenv("CRESK_MAX_OUTPUT");
  if (value == nullptr || *value == '\0') return true;
  if (parseOutputCap(value, cap)) return true;
  *err = "invalid CRESK_MAX_OUTPUT \"" + std::string(value) +
         "\": want a number of bytes above 0 with an optional K, M or G suffix";
  return false;
}

}  // namespace cresk
