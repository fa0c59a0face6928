#include "duration.h"

#include <cstdint>

#include "decimal.h"

namespace cresk {
namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|

// The text in double quotes byte by byte (no UTF-8 decoding, unlike the
// command-line layer's quoteUtf8), with \" and \\ escaped and every byte below
// 0x20 or above 0x7f written as \xNN, so a message shows exactly what was
// typed (DEL stays as it is, as in the conventional duration parser).
std::string quoteBytes(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x80) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits; false when the number exceeds 2^63.
bool leadingInt(std::string_view* s, uint64_t* x) {
  const Digits d = readDigits(*s, kLimit);
  if (d.Overflow) return false;
  *x = d.Value;
  s->remove_prefix(d.Length);
  return true;
}

// Consumes the digits of a fraction; digits beyond what fits add no
// precision but are still consumed. value = x / scale.
void leadingFraction(std::string_view* s, uint64_t* x, double* scale) {
  *x = 0;
  *scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s->size() && isDigit((*s)[i]); ++i) {
    if (overflow) continue;
    if (*x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = *x * 10 + static_cast<uint64_t>((*s)[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    *x = y;
    *scale *= 10;
  }
  s->remove_prefix(i);
}

// Nanoseconds per unit, 0 for an unknown unit.
uint64_t unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xc2\xb5s" || u == "\xce\xbcs") return 1000;  // u, micro sign, mu
  if (u == "ms") return 1000 * 1000;
  if (u == "s") return 1000 * 1000 * 1000;
  if (u == "m") return 60ULL * 1000 * 1000 * 1000;
  if (u == "h") return 3600ULL * 1000 * 1000 * 1000;
  return 0;
}

}  // namespace

bool parseDuration(std::string_view text, Duration* out, std::string* err) {
  const std::string invalid = "time: invalid duration " + quoteBytes(text);
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    *out = 0;
    return true;
  }
  if (s.empty()) {
    *err = invalid;
    return false;
  }
  // The magnitude is summed unsigned and kept at most 2^63, so nothing
  // below can overflow.
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) {
      *err = invalid;
      return false;
    }
    size_t before = s.size();
    uint64_t whole = 0;
    if (!leadingInt(&s, &whole)) {
      *err = invalid;
      return false;
    }
    bool hasWhole = s.size() != before;

    uint64_t frac = 0;
    double scale = 1;
    bool hasFrac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t start = s.size();
      leadingFraction(&s, &frac, &scale);
      hasFrac = s.size() != start;
    }
    if (!hasWhole && !hasFrac) {  // "." or ".s"
      *err = invalid;
      return false;
    }

    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) {
      *err = "time: missing unit in duration " + quoteBytes(text);
      return false;
    }
    std::string_view unitText = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = unitNanos(unitText);
    if (unit == 0) {
      *err = "time: unknown unit " + quoteBytes(unitText) + " in duration " + quoteBytes(text);
      return false;
    }

    if (whole > kLimit / unit) {
      *err = invalid;
      return false;
    }
    uint64_t v = whole * unit;
    if (frac > 0) {
      // frac < scale, so this part stays below one unit (at most an hour).
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > kLimit) {
        *err = invalid;
        return false;
      }
    }
    if (v > kLimit - total) {
      *err = invalid;
      return false;
    }
    total += v;
  }

  if (neg) {
    *out = total == kLimit ? INT64_MIN : -static_cast<int64_t>(total);
    return true;
  }
  if (total > kLimit - 1) {
    *err = invalid;
    return false;
  }
  *out = static_cast<int64_t>(total);
  return true;
}

}  // namespace cresk
