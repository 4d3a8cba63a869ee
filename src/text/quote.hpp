// Text as the console shows it: a value quoted with backslash escapes, so that a control
// character or an invalid byte in an argument can never reach the terminal raw. The printable
// ranges are Unicode 14's letters, marks, numbers, punctuation, symbols and the ASCII space.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelvo::text {

// Whether `c` counts as printable for quoting.
bool isPrintable(char32_t c);

// Decodes one UTF-8 sequence at the front of `s` (which must not be empty): the code point and
// its length, or nullopt for an invalid byte (overlong forms, surrogates, code points past
// U+10FFFF and truncated sequences included).
std::optional<std::pair<char32_t, std::size_t>> decodeUtf8(std::string_view s);

// Double-quoted with backslash escapes, the way the option error messages show a value.
std::string quoteValue(std::string_view s);

}  // namespace zelvo::text
