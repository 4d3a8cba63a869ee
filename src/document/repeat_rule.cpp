/*
 * Handles the board's repeat rules in both directions, checking stored RRULE text and producing it
 * from what a user types. Checking runs a chain of small consumers over a shrinking view and
 * demands that nothing is left over. Producing goes from a typed token to a wish, which is tied to
 * a calendar day, split into parts, and written out both as rule text and as a Korean name. Dates
 * travel between these steps as day numbers counted from 1970-01-01, with conversions each way. No
 * state is kept between calls, but the writer has to stay within the forms the checker accepts.
 */
#include "document/repeat_rule.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace zelvo {

namespace {

// Consumes `prefix` from the front of `text`.
bool take(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// Consumes a decimal number without a leading zero, from 1 to `max`.
bool takeNumber(std::string_view& text, int max, int& value) {
    std::size_t digits = 0;
    int n = 0;
    // Three digits are enough to exceed the two-digit limits used here and keep `n` from
    // overflowing. "1234" reads as 123, which is above `max` and fails.
    while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9') {
        n = n * 10 + (text[digits] - '0');
        ++digits;
    }
    if (digits == 0 || text[0] == '0' || n > max) {
        return false;
    }
    text.remove_prefix(digits);
    value = n;
    return true;
}

// ";INTERVAL=N" with N from 2 to 99, or nothing: an interval of 1 is always left out.
bool takeInterval(std::string_view& text) {
    // An absent interval succeeds without consuming anything, so an unexpected part stays in
    // `text` for the next step to refuse.
    if (!take(text, ";INTERVAL=")) {
        return true;
    }
    int n = 0;
    return takeNumber(text, 99, n) && n >= 2;
}

// A comma list of weekdays, at least one, each at most once, in MO..SU order.
bool takeDays(std::string_view& text) {
    static constexpr std::array<std::string_view, 7> days = {"MO", "TU", "WE", "TH",
                                                             "FR", "SA", "SU"};
    // The search resumes after the last day found, which enforces both order and uniqueness:
    // "MO,WE" passes, while "WE,MO" fails because MO lies before `next`. A trailing comma fails
    // too, since the loop then needs another day.
    std::size_t next = 0;  // the first day still allowed
    bool any = false;
    do {
        std::size_t i = next;
        while (i < days.size() && !text.starts_with(days[i])) {
            ++i;
        }
        if (i == days.size()) {
            return false;
        }
        text.remove_prefix(2);
        next = i + 1;
        any = true;
    } while (take(text, ","));
    return any;
}

// BYMONTHDAY of a monthly rule: one day up to 28, or the list that ends at 29, 30 or 31.
bool takeMonthDay(std::string_view& text) {
    if (take(text, "28,")) {
        // The longest list first: "29,30" is also the start of "29,30,31".
        for (int last = 31; last >= 29; --last) {
            // Each attempt works on its own copy, because the day list may match while the
            // BYSETPOS part does not; `text` moves on only after a full match.
            std::string_view rest = text;
            std::string tail;
            for (int d = 29; d <= last; ++d) {
                tail += std::to_string(d);
                tail += d == last ? "" : ",";
            }
            if (take(rest, tail) && take(rest, ";BYSETPOS=-1")) {
                text = rest;
                return true;
            }
        }
        return false;
    }
    int day = 0;
    return takeNumber(text, 28, day);
}

// Reads the month and day of a yearly rule, the day limited by that month's length. February
// counts 28 days here, so a lone 29 is refused and February 29 is accepted only as the pair 28,29
// with BYSETPOS=-1.
bool takeYearDay(std::string_view& text) {
    static constexpr std::array<int, 12> monthDays = {31, 28, 31, 30, 31, 30,
                                                      31, 31, 30, 31, 30, 31};
    int month = 0;
    if (!take(text, "BYMONTH=") || !takeNumber(text, 12, month) || !take(text, ";BYMONTHDAY=")) {
        return false;
    }
    // Tried before the plain number, which would take the 28 and leave ",29;BYSETPOS=-1" behind as
    // unread text.
    if (month == 2 && take(text, "28,")) {
        return take(text, "29;BYSETPOS=-1");
    }
    int day = 0;
    return takeNumber(text, monthDays[static_cast<std::size_t>(month - 1)], day);
}

}  // namespace

bool isBoardRepeatRule(std::string_view rule) {
    std::string_view rest = rule;
    bool formed = false;
    if (take(rest, "FREQ=DAILY")) {
        formed = takeInterval(rest);
    } else if (take(rest, "FREQ=WEEKLY")) {
        formed = takeInterval(rest) && take(rest, ";BYDAY=") && takeDays(rest);
    } else if (take(rest, "FREQ=MONTHLY")) {
        formed = takeInterval(rest) && take(rest, ";BYMONTHDAY=") && takeMonthDay(rest);
    } else if (take(rest, "FREQ=YEARLY;")) {
        // Yearly rules have no interval: "FREQ=YEARLY;INTERVAL=2" fails because BYMONTH must come
        // next.
        formed = takeYearDay(rest);
    }
    // The leftover test is what refuses unknown parts. In "FREQ=DAILY;COUNT=3" the interval step
    // succeeds on nothing, and ";COUNT=3" remains.
    return formed && rest.empty();
}

namespace {

// Weekdays as RRULE writes them and as the board names them, Monday first (the RRULE week start).
constexpr std::array<std::string_view, 7> dayCodes = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
// Same index order as dayCodes and weekdayOf, 0 for Monday. The names serve both to read tokens
// and to label rules.
constexpr std::array<std::string_view, 7> dayNames = {"월", "화", "수", "목", "금", "토", "일"};

bool isLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(std::int64_t y, int m) {
    if (m == 2) {
        return isLeap(y) ? 29 : 28;
    }
    return m == 4 || m == 6 || m == 9 || m == 11 ? 30 : 31;
}

// Rounds toward minus infinity where `/` truncates toward zero: -1 by 400 gives -1, not 0. That
// keeps the remainder within a 400-year era non-negative for early dates.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

struct Civil {
    std::int64_t y;
    int m;
    int d;
};

// Inverse of dayNumber. The count is shifted to start at 0000-03-01, so a leap day falls at the
// end of its year, and is split into eras of 146097 days, the length of 400 Gregorian years.
Civil civil(DayNumber n) {
    const std::int64_t z = n + 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Taking out the leap days first makes the division by 365 land on the right year of the era,
    // 0 to 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // `mp` counts months from March, and (153 * mp + 2) / 5 is the number of days before month
    // `mp`: 0, 31, 61, 92 and so on.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {era * 400 + yoe + (m <= 2 ? 1 : 0), m, d};
}

std::string padded(std::int64_t n, std::size_t width) {
    std::string s = std::to_string(n);
    return s.size() < width ? std::string(width - s.size(), '0') + s : s;
}

// The parts of a rule: days for a weekly one; `day` (29 to 31 standing for "or the month's last
// day") for a monthly one; `month` and `day` for a yearly one (February 29 standing for "or
// February 28").
struct RuleParts {
    RepeatWish::Freq freq;
    int interval;
    std::vector<int> days;
    int month = 0;
    int day = 0;
};

// BYSETPOS=-1 picks the last listed day that the month has. Day 31 becomes 28,29,30,31, which
// gives April 30 and, in a common year, February 28.
std::string monthDayPart(int day) {
    if (day <= 28) {
        return "BYMONTHDAY=" + std::to_string(day);
    }
    std::string list;
    for (int d = 28; d <= day; ++d) {
        if (d > 28) {
            list += ',';
        }
        list += std::to_string(d);
    }
    return "BYMONTHDAY=" + list + ";BYSETPOS=-1";
}

std::string formatRule(const RuleParts& r) {
    // Indexed by the value of Freq, so the order here must follow that enum.
    static constexpr std::array<std::string_view, 4> freqs = {"DAILY", "WEEKLY", "MONTHLY",
                                                              "YEARLY"};
    std::string head = "FREQ=" + std::string(freqs[static_cast<std::size_t>(r.freq)]);
    // An interval of 1 must stay unwritten, since takeInterval refuses ";INTERVAL=1".
    if (r.interval > 1) {
        head += ";INTERVAL=" + std::to_string(r.interval);
    }
    switch (r.freq) {
        case RepeatWish::Freq::Daily:
            return head;
        case RepeatWish::Freq::Weekly: {
            head += ";BYDAY=";
            for (std::size_t i = 0; i < r.days.size(); ++i) {
                if (i > 0) {
                    head += ',';
                }
                head += dayCodes[static_cast<std::size_t>(r.days[i])];
            }
            return head;
        }
        case RepeatWish::Freq::Monthly:
            return head + ";" + monthDayPart(r.day);
        case RepeatWish::Freq::Yearly:
            if (r.month == 2 && r.day == 29) {
                return head + ";BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1";
            }
            return head + ";BYMONTH=" + std::to_string(r.month) +
                   ";BYMONTHDAY=" + std::to_string(r.day);
    }
    return head;
}

// Names the rule by its chosen day, not by its fallback: a monthly rule for day 31 reads "매월 31일"
// even though shorter months use their last day.
std::string ruleName(const RuleParts& r) {
    const std::string n = std::to_string(r.interval);
    switch (r.freq) {
        case RepeatWish::Freq::Daily:
            return r.interval > 1 ? n + "일마다" : "매일";
        case RepeatWish::Freq::Weekly: {
            std::string days;
            for (std::size_t i = 0; i < r.days.size(); ++i) {
                if (i > 0) {
                    days += "·";
                }
                days += dayNames[static_cast<std::size_t>(r.days[i])];
            }
            if (r.interval == 1) {
                // Compares the whole list in order, so weekdays are recognised only when sorted
                // from Monday.
                return r.days == std::vector<int>{0, 1, 2, 3, 4} ? "평일" : "매주 " + days;
            }
            return (r.interval == 2 ? "격주 " : n + "주마다 ") + days;
        }
        case RepeatWish::Freq::Monthly:
            return (r.interval > 1 ? n + "개월마다 " : "매월 ") + std::to_string(r.day) + "일";
        case RepeatWish::Freq::Yearly:
            return "매년 " + std::to_string(r.month) + "/" + std::to_string(r.day);
    }
    return "반복";
}

// The rule that `wish` makes with its first occurrence on day n.
RuleParts ruleParts(const RepeatWish& wish, DayNumber n) {
    RuleParts r{wish.freq, wish.interval, {}};
    const Civil c = civil(n);
    switch (wish.freq) {
        case RepeatWish::Freq::Daily:
            break;
        case RepeatWish::Freq::Weekly:
            // A wish without days repeats on the weekday of its anchor: "격주" anchored on a Friday
            // gives {4}.
            r.days = wish.days.empty() ? std::vector<int>{weekdayOf(n)} : wish.days;
            break;
        case RepeatWish::Freq::Monthly:
            r.day = c.d;
            break;
        case RepeatWish::Freq::Yearly:
            // Any wished interval is dropped, because the yearly form has no place for one.
            r.interval = 1;
            r.month = c.m;
            r.day = c.d;
            break;
    }
    return r;
}

// The first occurrence on or after `start` of the series that begins there. Only a weekly rule
// with days of its own can begin later than its start; the others take their day from it.
DayNumber firstOccurrence(const RuleParts& r, DayNumber start) {
    if (r.freq != RepeatWish::Freq::Weekly) {
        return start;
    }
    // Starts at the Monday of the start's week. For a Friday start with days {0, 2}, the
    // candidates start-4 and start-2 are too early, and the next week gives start+3, a Monday. The
    // days must be ascending for the first hit to be the earliest, and not empty or the loop would
    // never end; ruleParts fills in an empty list.
    const DayNumber week0 = start - weekdayOf(start);
    for (DayNumber week = week0;; week += 7 * r.interval) {
        for (const int i : r.days) {
            if (week + i >= start) {
                return week + i;
            }
        }
    }
}

bool allDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Expects a real calendar date; dayOf checks one before calling. January and February count as
// months 10 and 11 of the year before. For 1970-01-01: year 1969, era 4, year of era 369, day of
// year 306, so 584388 + 135080 - 719468 = 0.
DayNumber dayNumber(int year, int month, int day) {
    const std::int64_t yy = month <= 2 ? year - 1 : year;
    const std::int64_t era = floorDiv(yy, 400);
    const std::int64_t yoe = yy - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Accepts only the padded ten-character form and days that exist: "2027-1-4" and "2027-02-29" both
// give nullopt. The digit checks must precede std::stoi, which would accept "+1" or " 7" and throw
// where it finds no number.
std::optional<DayNumber> dayOf(std::string_view date) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !allDigits(date.substr(0, 4)) ||
        !allDigits(date.substr(5, 2)) || !allDigits(date.substr(8, 2))) {
        return std::nullopt;
    }
    const int y = std::stoi(std::string(date.substr(0, 4)));
    const int m = std::stoi(std::string(date.substr(5, 2)));
    const int d = std::stoi(std::string(date.substr(8, 2)));
    if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) {
        return std::nullopt;
    }
    return dayNumber(y, m, d);
}

std::string dateText(DayNumber day) {
    const Civil c = civil(day);
    return padded(c.y, 4) + "-" + padded(c.m, 2) + "-" + padded(c.d, 2);
}

// Returns 0 for Monday to 6 for Sunday. The second modulo keeps days before 1970 in range: day -4
// gives -1, then 6, a Sunday.
int weekdayOf(DayNumber day) {
    // 1970-01-01 was a Thursday.
    return static_cast<int>(((day + 3) % 7 + 7) % 7);
}

// A nullopt means the token is no repeat, and takeAtTokens then tries it as a date. Matching is
// exact, with no spaces allowed inside the token.
std::optional<RepeatWish> parseRepeatToken(std::string_view token) {
    using Freq = RepeatWish::Freq;
    if (token == "매일") {
        return RepeatWish{Freq::Daily, 1, {}};
    }
    if (token == "평일") {
        return RepeatWish{Freq::Weekly, 1, {0, 1, 2, 3, 4}};
    }
    if (token == "격주") {
        return RepeatWish{Freq::Weekly, 2, {}};
    }
    if (token == "매월") {
        return RepeatWish{Freq::Monthly, 1, {}};
    }
    if (token == "매년") {
        return RepeatWish{Freq::Yearly, 1, {}};
    }
    if (take(token, "매주")) {
        // Any weekday names, in any order and repeated: the set of them.
        std::array<bool, 7> named{};
        while (!token.empty()) {
            std::size_t i = 0;
            while (i < dayNames.size() && !token.starts_with(dayNames[i])) {
                ++i;
            }
            if (i == dayNames.size()) {
                return std::nullopt;
            }
            named[i] = true;
            token.remove_prefix(dayNames[i].size());
        }
        // Rebuilding the list from the flags sorts it and drops repeats, so "매주금월금" becomes {0,
        // 4}, the order that takeDays and firstOccurrence rely on. A bare "매주" leaves it empty,
        // for ruleParts to fill.
        RepeatWish wish{Freq::Weekly, 1, {}};
        for (int i = 0; i < 7; ++i) {
            if (named[static_cast<std::size_t>(i)]) {
                wish.days.push_back(i);
            }
        }
        return wish;
    }
    // N일마다, N주마다, N개월마다 with N from 1 to 99, no leading zero.
    std::size_t digits = 0;
    // Stops after two digits, so "100일마다" reads as 10 followed by "0일마다", which matches no unit
    // and is refused.
    while (digits < token.size() && digits < 2 && token[digits] >= '0' && token[digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || token[0] == '0') {
        return std::nullopt;
    }
    const int n = std::stoi(std::string(token.substr(0, digits)));
    token.remove_prefix(digits);
    if (token == "일마다") {
        return RepeatWish{Freq::Daily, n, {}};
    }
    if (token == "주마다") {
        return RepeatWish{Freq::Weekly, n, {}};
    }
    if (token == "개월마다") {
        return RepeatWish{Freq::Monthly, n, {}};
    }
    return std::nullopt;
}

NewRepeat repeatFor(const RepeatWish& wish, std::string_view due, DayNumber today) {
    // A due date that names a real day is kept as given and anchors the rule, even when its
    // weekday is not among the wished days.
    if (const auto anchor = dayOf(due)) {
        const RuleParts parts = ruleParts(wish, *anchor);
        return {formatRule(parts), std::string(due), ruleName(parts)};
    }
    // Without a usable due date, whether empty or impossible like "2027-02-30", today is the
    // anchor and the first occurrence replaces `due`. "매주월" on a Friday is then due three days
    // later.
    const RuleParts parts = ruleParts(wish, today);
    return {formatRule(parts), dateText(firstOccurrence(parts, today)), ruleName(parts)};
}

}  // namespace zelvo
