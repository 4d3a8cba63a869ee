// The fields of the board's tasks that the calendar feed and the reminders read. The server
// otherwise keeps the task list as opaque text; this reads a copy of it and never writes.
#pragma once

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

// A local calendar date.
struct CivilDate {
    int year = 0;
    int month = 0;
    int day = 0;
    auto operator<=>(const CivilDate&) const = default;
};

// "YYYY-MM-DD" (four-digit year from 0001, two-digit month and day) naming a real day of the
// Gregorian calendar; nullopt for anything else ("2025-13-45", "2025-2-1", "").
std::optional<CivilDate> parseCivilDate(std::string_view text);
CivilDate nextDay(CivilDate date);
// Days from `from` to `to`, negative when `to` is earlier.
int daysBetween(CivilDate from, CivilDate to);

// A task that is still to be done by a real date.
struct DueTask {
    std::string id;
    std::string title;
    CivilDate due;
    int pri = 0;                    // 0 (none) to 3 (high)
    std::vector<std::string> tags;  // the non-empty string tags, in order
    std::string repeat;             // the stored rule as it stands, "" when none
};

// The tasks of `tasksText` (one valid JSON value, as the store keeps it) that are well-formed
// records in the "todo" or "doing" column with a real due date, in list order. A well-formed
// record is an object whose "id" and "title" are non-empty strings; a "pri" that is not an
// integer from 0 to 3 counts as 0, "tags" that is not an array as none, and a "repeat" that is not
// a string as none. Every other element is skipped on its own, so one odd task never hides the
// others; a value that is not an array has no tasks.
std::vector<DueTask> dueTasks(std::string_view tasksText);
// The same tasks handed to `visit` one at a time, in one object that the walk reuses (copy what
// must outlive the call): a reader that only writes them out allocates nearly nothing.
void forEachDueTask(std::string_view tasksText, const std::function<void(const DueTask&)>& visit);

}  // namespace zelvo
