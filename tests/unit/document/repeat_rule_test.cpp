#include "document/repeat_rule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zelvo {
namespace {

struct Case {
    std::string_view rule;
    bool board;
};

constexpr Case cases[] = {
    // Daily, with and without an interval.
    {"FREQ=DAILY", true},
    {"FREQ=DAILY;INTERVAL=2", true},
    {"FREQ=DAILY;INTERVAL=99", true},
    {"FREQ=DAILY;INTERVAL=1", false},  // an interval of 1 is left out
    {"FREQ=DAILY;INTERVAL=0", false},
    {"FREQ=DAILY;INTERVAL=100", false},
    {"FREQ=DAILY;INTERVAL=07", false},
    {"FREQ=DAILY;INTERVAL=", false},
    {"FREQ=DAILY;INTERVAL=-3", false},
    {"FREQ=DAILY;", false},
    {"FREQ=DAILY;COUNT=3", false},
    {"freq=daily", false},
    {"RRULE:FREQ=DAILY", false},
    {" FREQ=DAILY", false},
    {"FREQ=DAILY\r\nBEGIN:VEVENT", false},
    {"", false},
    // Weekly day sets.
    {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", true},
    {"FREQ=WEEKLY;BYDAY=MO", true},
    {"FREQ=WEEKLY;BYDAY=SU", true},
    {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU", true},
    {"FREQ=WEEKLY;BYDAY=TU,TH", true},
    {"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU", true},
    {"FREQ=WEEKLY;INTERVAL=3;BYDAY=MO,FR", true},
    {"FREQ=WEEKLY", false},
    {"FREQ=WEEKLY;BYDAY=", false},
    {"FREQ=WEEKLY;BYDAY=TH,TU", false},  // out of order
    {"FREQ=WEEKLY;BYDAY=MO,MO", false},
    {"FREQ=WEEKLY;BYDAY=MO,", false},
    {"FREQ=WEEKLY;BYDAY=,MO", false},
    {"FREQ=WEEKLY;BYDAY=1MO", false},
    {"FREQ=WEEKLY;BYDAY=mo", false},
    {"FREQ=WEEKLY;BYDAY=XX", false},
    {"FREQ=WEEKLY;BYDAY=MO;INTERVAL=2", false},  // the interval comes right after FREQ
    {"FREQ=WEEKLY;INTERVAL=1;BYDAY=MO", false},
    // Monthly, month ends by the set position.
    {"FREQ=MONTHLY;BYMONTHDAY=1", true},
    {"FREQ=MONTHLY;BYMONTHDAY=28", true},
    {"FREQ=MONTHLY;BYMONTHDAY=28,29;BYSETPOS=-1", true},
    {"FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1", true},
    {"FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1", true},
    {"FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=15", true},
    {"FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=28,29,30,31;BYSETPOS=-1", true},
    {"FREQ=MONTHLY;BYMONTHDAY=29", false},
    {"FREQ=MONTHLY;BYMONTHDAY=31", false},
    {"FREQ=MONTHLY;BYMONTHDAY=0", false},
    {"FREQ=MONTHLY;BYMONTHDAY=05", false},
    {"FREQ=MONTHLY;BYMONTHDAY=28,29", false},
    {"FREQ=MONTHLY;BYMONTHDAY=28,29,30,31", false},
    {"FREQ=MONTHLY;BYMONTHDAY=29,30,31;BYSETPOS=-1", false},
    {"FREQ=MONTHLY;BYMONTHDAY=28,30,31;BYSETPOS=-1", false},
    {"FREQ=MONTHLY;BYMONTHDAY=28,29,30,31,32;BYSETPOS=-1", false},
    {"FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=1", false},
    {"FREQ=MONTHLY;BYMONTHDAY=-1", false},
    {"FREQ=MONTHLY", false},
    // Yearly, real days only, February 29 by the set position.
    {"FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=20", true},
    {"FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=31", true},
    {"FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=31", true},
    {"FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=30", true},
    {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28", true},
    {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1", true},
    {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", false},
    {"FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=31", false},
    {"FREQ=YEARLY;BYMONTH=13;BYMONTHDAY=1", false},
    {"FREQ=YEARLY;BYMONTH=0;BYMONTHDAY=1", false},
    {"FREQ=YEARLY;BYMONTH=07;BYMONTHDAY=20", false},
    {"FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=28,29;BYSETPOS=-1", false},
    {"FREQ=YEARLY;INTERVAL=2;BYMONTH=7;BYMONTHDAY=20", false},
    {"FREQ=YEARLY;BYMONTHDAY=20;BYMONTH=7", false},
    {"FREQ=YEARLY", false},
    {"FREQ=HOURLY", false},
};

TEST(RepeatRule, RecognisesExactlyTheBoardForms) {
    for (const Case& c : cases) {
        EXPECT_EQ(isBoardRepeatRule(c.rule), c.board) << c.rule;
    }
}

TEST(RepeatRule, AnythingAfterAFormIsRefused) {
    for (const Case& c : cases) {
        if (c.board) {
            const std::string_view tails[] = {";", ",", "X", "\n", ";COUNT=2", {"\0", 1}};
            for (const std::string_view tail : tails) {
                const std::string longer = std::string(c.rule) + std::string(tail);
                EXPECT_FALSE(isBoardRepeatRule(longer)) << longer;
            }
        }
    }
}

}  // namespace
}  // namespace zelvo
