// The repeat rules that the board stores in a task's "repeat" key: RFC 5545 RRULE values in a
// few exact forms. Only these reach a calendar; anything else (written by hand or by another
// tool) is kept in the data file but treated as no rule.
#pragma once

#include <string_view>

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

}  // namespace zelvo
