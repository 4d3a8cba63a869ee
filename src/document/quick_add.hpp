// The board's quick-add line, as the page's parse.js reads it: "#" tags, a "!1" to "!3"
// priority, and "@" tokens for a due date (오늘, 내일, 모레, a weekday, 2027-1-4, 1-4 or 1/4) or
// a repeat rule (see repeat_rule.hpp), written among the words of a title. Both sides read one
// table of cases (tests/data/quickadd.json), so that a task added from the terminal is the task
// the page would have made of the same line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/repeat_rule.hpp"

namespace zelvo::document {

struct QuickAdd {
    std::string title;                  // what no token took, whitespace runs made one space
    std::vector<std::string> tags;      // in the order written, duplicates kept
    int pri = 0;                        // 0 when no token
    std::string due;                    // YYYY-MM-DD, or "" when no token
    std::optional<std::string> repeat;  // the RRULE, when the line asks for one
    std::string repeatName;             // and what it is called: "매주 월"
};

// The date that `token` (the text after "@") names on the local day `today`, or nullopt.
std::optional<std::string> parseDateToken(std::string_view token, DayNumber today);

// `text` is UTF-8; a byte that is no part of a valid sequence counts as a character of a word.
QuickAdd parseQuickAdd(std::string_view text, DayNumber today);

// The due chip's words for an open task on `today`, as the page shows them: "오늘",
// "내일 (D-1)", "01/04 (D-4)", "3일 지남", or the text as stored when it names no day.
std::string dueLabel(std::string_view due, DayNumber today);

}  // namespace zelvo::document
