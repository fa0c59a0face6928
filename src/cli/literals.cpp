// The literal forms of the values that boolean and integer flags take.

#include <algorithm>
#include <limits>

#include "cli/cli.h"
#include "cli/quote.h"

namespace cresk::cli {

// Only the listed spellings match, so "tRUE" and "yes" are errors. A failure leaves `*out`
// untouched, and a success leaves `*err` untouched.
bool parseBool(std::string_view text, bool* out, std::string* err) {
  static const std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) {
    *out = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
    *out = false;
    return true;
  }
  *err = "parsing " + quoteUtf8(text) + ": invalid syntax";
  return false;
}

namespace {

// Whether every underscore in an integer literal stands between two digits,
// a base prefix counting as a digit ("0x_1f" and "1_000" but not "1__0").
bool underscoresOK(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  char last = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    // Setting this bit folds ASCII capitals to lower case, so "0X" is read like "0x".
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      last = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    char lower = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && lower >= 'a' && lower <= 'f')) {
      last = '0';
    } else if (c == '_') {
      if (last != '0') return false;
      last = '_';
    } else {
      if (last == '_') return false;
      last = '!';
    }
  }
  // An underscore at the very end has no digit after it, which the loop cannot notice.
  return last != '_';
}

}  // namespace

bool parseIntLiteral(std::string_view text, int64_t* out, std::string* err) {
  auto fail = [&](const char* why) {
    *err = "parsing " + quoteUtf8(text) + ": " + why;
    return false;
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return fail("invalid syntax");

  unsigned base = 10;
  // "0x1f" is base 16, "0b101" base 2, and both "0o17" and "017" base 8. A prefix needs a
  // character after it: "0x" alone is read as octal and fails at the x. A plain "0" leaves no
  // digits for the loop and gives 0.
  if (s[0] == '0') {
    char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    base = p == 'x' ? 16 : p == 'b' ? 2 : 8;
    s.remove_prefix(p == 'x' || p == 'o' || p == 'b' ? 2 : 1);
  }

  uint64_t value = 0;
  bool overflow = false;
  bool underscores = false;
  for (char c : s) {
    if (c == '_') {
      // Skipped here and judged after the loop on the whole text, because `s` has already lost its
      // prefix.
      underscores = true;
      continue;
    }
    char lower = static_cast<char>(c | 0x20);
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower >= 'a' && lower <= 'z') {
      digit = static_cast<unsigned>(lower - 'a' + 10);
    } else {
      return fail("invalid syntax");
    }
    if (digit >= base) return fail("invalid syntax");
    // Tested before multiplying, so `value` never wraps. The loop goes on after an overflow so
    // that a bad character further along is still reported as invalid syntax, not as out of range.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) overflow = true;
    if (!overflow) value = value * base + digit;
  }
  if (underscores && !underscoresOK(text)) return fail("invalid syntax");

  // The negative range reaches one further, to 2^63. Negating in unsigned arithmetic below gives
  // the right bit pattern even for that value, which has no positive int64_t counterpart.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || value > limit) return fail("value out of range");
  *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

}  // namespace cresk::cli
