#include "document/repeat_rule.hpp"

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

bool takeYearDay(std::string_view& text) {
    static constexpr std::array<int, 12> monthDays = {31, 28, 31, 30, 31, 30,
                                                      31, 31, 30, 31, 30, 31};
    int month = 0;
    if (!take(text, "BYMONTH=") || !takeNumber(text, 12, month) || !take(text, ";BYMONTHDAY=")) {
        return false;
    }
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
        formed = takeYearDay(rest);
    }
    return formed && rest.empty();
}

}  // namespace zelvo
