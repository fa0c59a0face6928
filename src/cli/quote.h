// The quoted forms that messages use for values a user typed, so that
// spaces, control bytes and broken UTF-8 stay visible. The text is read as
// UTF-8: printable characters of any script stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace cresk::cli {

/// `s` read as UTF-8, in double quotes: \" and \\ escaped, \a \b \f \n \r
/// \t \v for those bytes, other control bytes and bytes that are not valid
/// UTF-8 as \xNN, non-printable characters as \uNNNN or \UNNNNNNNN, the rest
/// (printable non-ASCII characters included) as they are.
std::string quoteUtf8(std::string_view s);

/// The code point `c` as a character literal in single quotes, as in 'x'
/// (escaped like `quoteUtf8`, with \' in place of \").
std::string quoteChar(char32_t c);

/// The character that `s` (not empty) begins with, read as UTF-8 and quoted
/// like `quoteChar`; a first byte that begins no valid sequence as '\xNN'.
std::string quoteFirstChar(std::string_view s);

/// `s` in backquotes when it holds no backquote, no control byte but tab,
/// no byte order mark and only valid UTF-8; otherwise `quoteUtf8(s)`.
std::string backquote(std::string_view s);

/// Whether the code point counts as printable: a letter, mark, number,
/// punctuation or symbol, or the ASCII space.
bool isPrintable(char32_t c);

}  // namespace cresk::cli
