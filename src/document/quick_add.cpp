#include "document/quick_add.hpp"

#include <cstdint>

#include "text/quote.hpp"

namespace zelvo::document {

namespace {

// One character of the line: its bytes and its code point (U+FFFD for a stray byte).
struct Char {
    std::string_view bytes;
    char32_t code;
};
using Chars = std::vector<Char>;

Chars decode(std::string_view s) {
    Chars out;
    while (!s.empty()) {
        const auto one = text::decodeUtf8(s);
        const std::size_t len = one ? one->second : 1;
        out.push_back({s.substr(0, len), one ? one->first : char32_t{0xFFFD}});
        s.remove_prefix(len);
    }
    return out;
}

// What the page's scripts count as whitespace (\s): the ASCII spaces, the line and paragraph
// separators, the byte-order mark and every space separator, the non-breaking and ideographic
// spaces among them.
bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// A token counts where it begins the text or follows whitespace.
bool tokenStart(const Chars& s, std::size_t i) {
    return i == 0 || isSpace(s[i - 1].code);
}

std::string join(const Chars& s, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        out += s[i].bytes;
    }
    return out;
}

// "#" and a run of characters up to whitespace, "#", "!" or "@", which stays in the text.
Chars takeTags(const Chars& s, std::vector<std::string>& tags) {
    Chars out;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i].code == '#' && tokenStart(s, i)) {
            std::size_t j = i + 1;
            while (j < s.size() && !isSpace(s[j].code) && s[j].code != '#' && s[j].code != '!' &&
                   s[j].code != '@') {
                ++j;
            }
            if (j > i + 1) {
                tags.push_back(join(s, i + 1, j));
                i = j;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
    return out;
}

// "!1", "!2" or "!3" before whitespace or the end; the last one wins.
Chars takePriority(const Chars& s, int& pri) {
    Chars out;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i].code == '!' && tokenStart(s, i) && i + 1 < s.size() && s[i + 1].code >= '1' &&
            s[i + 1].code <= '3' && (i + 2 == s.size() || isSpace(s[i + 2].code))) {
            pri = static_cast<int>(s[i + 1].code - '0');
            i += 2;
            continue;
        }
        out.push_back(s[i++]);
    }
    return out;
}

// "@" and a run of non-whitespace: a repeat token, or else a date; anything else stays as it is.
// Of several of each kind the last wins.
Chars takeAtTokens(const Chars& s, DayNumber today, std::string& due,
                   std::optional<RepeatWish>& wish) {
    Chars out;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i].code == '@' && tokenStart(s, i) && i + 1 < s.size() && !isSpace(s[i + 1].code)) {
            std::size_t j = i + 1;
            while (j < s.size() && !isSpace(s[j].code)) {
                ++j;
            }
            const std::string token = join(s, i + 1, j);
            if (auto w = parseRepeatToken(token)) {
                wish = std::move(w);
                i = j;
                continue;
            }
            if (auto d = parseDateToken(token, today)) {
                due = std::move(*d);
                i = j;
                continue;
            }
            for (; i < j; ++i) {
                out.push_back(s[i]);
            }
            continue;
        }
        out.push_back(s[i++]);
    }
    return out;
}

std::string collapseSpaces(const Chars& s) {
    std::string out;
    bool gap = false;
    for (const Char& c : s) {
        if (isSpace(c.code)) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) {
            out += ' ';
        }
        gap = false;
        out += c.bytes;
    }
    return out;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of a run of one to `most` ASCII digits at the front of `s`, or 0.
std::size_t digitRun(std::string_view s, std::size_t most) {
    std::size_t n = 0;
    while (n < s.size() && n < most && isDigit(s[n])) {
        ++n;
    }
    return n < s.size() && isDigit(s[n]) ? 0 : n;
}

std::string pad2(std::string_view digits) {
    std::string out(digits.size() == 1 ? 1 : 0, '0');
    out += digits;
    return out;
}

}  // namespace

std::optional<std::string> parseDateToken(std::string_view token, DayNumber today) {
    if (token == "오늘" || token == "today") {
        return dateText(today);
    }
    if (token == "내일" || token == "tomorrow") {
        return dateText(today + 1);
    }
    if (token == "모레") {
        return dateText(today + 2);
    }
    // Weekday words, Monday first: the next such day, never today ("@금" on a Friday is a week
    // ahead).
    static constexpr std::string_view weekdays[7][3] = {
        {"월", "월요일", "mon"}, {"화", "화요일", "tue"}, {"수", "수요일", "wed"},
        {"목", "목요일", "thu"}, {"금", "금요일", "fri"}, {"토", "토요일", "sat"},
        {"일", "일요일", "sun"}};
    for (int wd = 0; wd < 7; ++wd) {
        for (const std::string_view word : weekdays[wd]) {
            if (token == word) {
                const int ahead = (wd - weekdayOf(today) + 7) % 7;
                return dateText(today + (ahead == 0 ? 7 : ahead));
            }
        }
    }
    // YYYY-M-D, as typed with month and day padded.
    if (token.size() >= 8 && digitRun(token, 4) == 4 && token[4] == '-') {
        const std::string_view rest = token.substr(5);
        const std::size_t m = digitRun(rest, 2);
        if (m > 0 && m < rest.size() && rest[m] == '-') {
            const std::size_t d = digitRun(rest.substr(m + 1), 2);
            if (d > 0 && m + 1 + d == rest.size()) {
                return std::string(token.substr(0, 4)) + "-" + pad2(rest.substr(0, m)) + "-" +
                       pad2(rest.substr(m + 1));
            }
        }
        return std::nullopt;
    }
    // M-D or M/D: this year's, or next year's when it is before today.
    const std::size_t m = digitRun(token, 2);
    if (m > 0 && m < token.size() && (token[m] == '-' || token[m] == '/')) {
        const std::string_view dayPart = token.substr(m + 1);
        const std::size_t d = digitRun(dayPart, 2);
        if (d > 0 && d == dayPart.size()) {
            const std::string md = "-" + pad2(token.substr(0, m)) + "-" + pad2(dayPart);
            const std::string todayText = dateText(today);
            const std::string year = todayText.substr(0, todayText.size() - 6);
            const std::string thisYear = year + md;
            if (thisYear >= todayText) {
                return thisYear;
            }
            std::string next = std::to_string(std::stoll(year) + 1);
            if (next.size() < 4) {
                next.insert(0, 4 - next.size(), '0');
            }
            return next + md;
        }
    }
    return std::nullopt;
}

QuickAdd parseQuickAdd(std::string_view text, DayNumber today) {
    QuickAdd out;
    Chars s = decode(text);
    s = takeTags(s, out.tags);
    s = takePriority(s, out.pri);
    std::optional<RepeatWish> wish;
    s = takeAtTokens(s, today, out.due, wish);
    out.title = collapseSpaces(s);
    if (wish) {
        NewRepeat first = repeatFor(*wish, out.due, today);
        out.due = std::move(first.due);
        out.repeat = std::move(first.rule);
        out.repeatName = std::move(first.name);
    }
    return out;
}

std::string dueLabel(std::string_view due, DayNumber today) {
    const auto day = dayOf(due);
    if (!day) {
        return std::string(due);
    }
    const std::int64_t d = *day - today;
    if (d < 0) {
        return std::to_string(-d) + "일 지남";
    }
    if (d == 0) {
        return "오늘";
    }
    if (d == 1) {
        return "내일 (D-1)";
    }
    return std::string(due.substr(5, 2)) + "/" + std::string(due.substr(8, 2)) + " (D-" +
           std::to_string(d) + ")";
}

}  // namespace zelvo::document
