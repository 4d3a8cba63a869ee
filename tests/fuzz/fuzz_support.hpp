// Helpers shared by the fuzz targets: they bring nlohmann/json's verdicts in line with the
// scanner's documented rules where the two differ on purpose.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelvo::fuzz {

inline bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// nlohmann rejects \u escapes of lone surrogates, which browsers write and the scanner accepts.
// Rewriting every surrogate escape (paired or not) to \u007e makes the two agree without
// touching anything else; '~' can never turn a member name into "rev" or "tasks".
inline std::string neutralizeSurrogates(std::string_view text) {
    std::string out(text);
    bool inString = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!inString) {
            inString = out[i] == '"';
            continue;
        }
        if (out[i] == '"') {
            inString = false;
        } else if (out[i] == '\\' && i + 1 < out.size()) {
            if (out[i + 1] == 'u' && i + 5 < out.size() && isHexDigit(out[i + 2]) &&
                isHexDigit(out[i + 3]) && isHexDigit(out[i + 4]) && isHexDigit(out[i + 5])) {
                const unsigned unit = std::stoul(out.substr(i + 2, 4), nullptr, 16);
                if (unit >= 0xD800 && unit <= 0xDFFF)
                    out.replace(i + 2, 4, "007e");
            }
            ++i;
        }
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
            if (--depth <= 0)
                break;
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
