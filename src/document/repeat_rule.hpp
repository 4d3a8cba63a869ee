// The repeat rules that the board stores in a task's "repeat" key: RFC 5545 RRULE values in a
// few exact forms. Only these reach a calendar; anything else (written by hand or by another
// tool) is kept in the data file but treated as no rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

// True when `rule` is exactly one of the board's forms:
//   FREQ=DAILY[;INTERVAL=N]
//   FREQ=WEEKLY[;INTERVAL=N];BYDAY=<days>   days: MO..SU, comma list, no repeats, in that order
//   FREQ=MONTHLY[;INTERVAL=N];BYMONTHDAY=d                       1 <= d <= 28
//   FREQ=MONTHLY[;INTERVAL=N];BYMONTHDAY=28,29,..,d;BYSETPOS=-1  29 <= d <= 31
//   FREQ=YEARLY;BYMONTH=m;BYMONTHDAY=d                           a real day, not February 29
//   FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1
// where N is 2 to 99 without leading zeros.
bool isBoardRepeatRule(std::string_view rule);

// A calendar day as days since 1970-01-01, so that no time zone or daylight-saving change can
// move a date.
using DayNumber = std::int64_t;

// The day of a YYYY-MM-DD text (two-digit month and day), or nullopt for text that names no
// calendar day (the board stores dates such as 2025-13-45 as typed).
std::optional<DayNumber> dayOf(std::string_view date);
DayNumber dayNumber(int year, int month, int day);
std::string dateText(DayNumber day);  // YYYY-MM-DD
int weekdayOf(DayNumber day);         // 0 for Monday to 6 for Sunday

// What a quick-add repeat token (the text after "@": 매일, 평일, 매주, 매주월화, 격주, 매월,
// 매년, N일마다, N주마다, N개월마다) asks for. `days` are weekday numbers (Monday 0), ascending;
// empty when the weekday comes from the due date (a monthly or yearly rule always takes its day
// from it).
struct RepeatWish {
    enum class Freq { Daily, Weekly, Monthly, Yearly };
    Freq freq = Freq::Daily;
    int interval = 1;
    std::vector<int> days;
};
std::optional<RepeatWish> parseRepeatToken(std::string_view token);

// The rule and due date of a new repeating task, and what the rule is called ("매일",
// "매주 월·목", "매월 31일"). A due date that names a calendar day anchors the rule: the rule
// takes its weekday or day of the month from it, and the date stays as it is. Otherwise the rule
// starts today and the due date is its first occurrence on or after today.
struct NewRepeat {
    std::string rule;
    std::string due;
    std::string name;
};
NewRepeat repeatFor(const RepeatWish& wish, std::string_view due, DayNumber today);

}  // namespace zelvo
