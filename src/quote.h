// The quoted forms that messages use for values a user typed, so that
// spaces, control bytes and broken UTF-8 stay visible.
#pragma once

#include <string>
#include <string_view>

namespace cresk {

/// `s` in double quotes: \" and \\ escaped, \a \b \f \n \r \t \v for those
/// bytes, other control bytes and bytes that are not valid UTF-8 as \xNN,
/// non-printable characters as \uNNNN or \UNNNNNNNN, the rest as they are.
std::string quote(std::string_view s);

/// The code point `c` as a character literal in single quotes, as in 'x'
/// (escaped like `quote`, with \' in place of \").
std::string quoteChar(char32_t c);

/// `s` in backquotes when it holds no backquote, no control byte but tab,
/// no byte order mark and only valid UTF-8; otherwise `quote(s)`.
std::string backquote(std::string_view s);

/// Whether the code point counts as printable: a letter, mark, number,
/// punctuation or symbol, or the ASCII space.
bool isPrintable(char32_t c);

}  // namespace cresk
