// The board as an iCalendar feed on "/calendar.ics": one all-day event for every task that is
// still to be done by a real date, so that a desktop calendar can subscribe to the board.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "http/routing.hpp"
#include "storage/store.hpp"

namespace zelvo {

namespace ical {

// A TEXT value (RFC 5545, 3.3.11): backslash, semicolon and comma escaped. A line break or tab
// becomes a space and every other control character is dropped, so a value always stays on its
// own content line.
std::string escapeText(std::string_view text);
// The same, appended to `out`.
void appendEscaped(std::string& out, std::string_view text);

// Appends one content line (without its line end) folded at 75 octets, each physical line ended
// by CRLF and each continuation led by one space. A UTF-8 sequence is never split.
void appendFolded(std::string& out, std::string_view line);

}  // namespace ical

// The whole VCALENDAR for the task list `tasksText` (a valid JSON value), stamped with `now`.
std::string buildCalendar(std::string_view tasksText, std::time_t now);

// The feed's own entity tag: weak, and apart from the board's (see calendarTag in calendar.cpp).
std::string calendarTag(const Store::Snapshot& doc);

// GET and HEAD answer the feed (304 without it when If-None-Match names its tag) of the store's
// current document; other methods get 405.
http::Handler serveCalendar(Store& store);

}  // namespace zelvo
