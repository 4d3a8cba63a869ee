// Helpers shared by the fuzz targets: they bring nlohmann/json's verdicts in line with the
// scanner's documented rules where the two differ on purpose.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace zelvo::fuzz {

inline bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when `token` is a number by the JSON grammar.
inline bool isJsonNumber(std::string_view token) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') {
            ++i;
        }
        return i > start;
    };
    if (i < token.size() && token[i] == '-') {
        ++i;
    }
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == token.size();
}

// Rewrites `text` so that nlohmann judges it by the scanner's rules:
// - nlohmann rejects \u escapes of lone surrogates, which browsers write and the scanner accepts.
//   Every surrogate escape (paired or not) becomes \u007e; '~' can never turn a member name into
//   "rev" or "tasks".
// - nlohmann rejects numbers too large for a double ("1e999"), which the grammar allows. Such a
//   number becomes 0.0, which is still not an integer for "rev".
// Everything else is left as it is, so invalid text stays invalid.
inline std::string forNlohmann(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            if (c == '-' || (c >= '0' && c <= '9')) {
                std::size_t end = i;
                while (end < text.size() && std::strchr("0123456789+-.eE", text[end]) != nullptr &&
                       text[end] != '\0') {
                    ++end;
                }
                const std::string token(text.substr(i, end - i));
                if (isJsonNumber(token) && !std::isfinite(std::strtod(token.c_str(), nullptr))) {
                    out += "0.0";
                } else {
                    out += token;
                }
                i = end - 1;
                continue;
            }
            inString = c == '"';
            out += c;
            continue;
        }
        if (c == '"') {
            inString = false;
        } else if (c == '\\' && i + 1 < text.size()) {
            if (text[i + 1] == 'u' && i + 5 < text.size() && isHexDigit(text[i + 2]) &&
                isHexDigit(text[i + 3]) && isHexDigit(text[i + 4]) && isHexDigit(text[i + 5])) {
                const unsigned unit = std::stoul(std::string(text.substr(i + 2, 4)), nullptr, 16);
                if (unit >= 0xD800 && unit <= 0xDFFF) {
                    out += "\\u007e";
                    i += 5;
                    continue;
                }
            }
            out += c;
            out += text[++i];
            continue;
        }
        out += c;
    }
    return out;
}

// nlohmann has no nesting limit. Deepest nesting of the first value in `text`, counted the way
// the scanner counts it (outermost container is 1); stops once that value has closed.
inline int firstValueDepth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            if (--depth <= 0) {
                break;
            }
        }
    }
    return deepest;
}

// nlohmann skips a leading UTF-8 byte-order mark; the scanner treats it as an error.
inline bool startsWithByteOrderMark(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF";
}

// True when no whitespace byte stands outside a string.
inline bool compactOutsideStrings(std::string_view text) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            return false;
        }
    }
    return true;
}

}  // namespace zelvo::fuzz
