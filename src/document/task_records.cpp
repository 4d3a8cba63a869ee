#include "document/task_records.hpp"

#include "document/task_list.hpp"
#include "json/json.hpp"

namespace zelvo {

namespace {

bool isLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
long daysFromCivil(CivilDate date) {
    const int y = date.year - (date.month <= 2 ? 1 : 0);
    const long era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - static_cast<int>(era * 400);
    const int mp = (date.month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + date.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// 0 to 3 when "pri" is written as that integer; anything else (a string, a fraction, a number
// out of range) counts as no priority.
int priorityOf(const std::vector<document::Member>& members) {
    const auto value = document::memberValue(members, "pri");
    if (!value || value->size() != 1 || (*value)[0] < '0' || (*value)[0] > '3') {
        return 0;
    }
    return (*value)[0] - '0';
}

// Most tasks of a big board are done or have no date: those two are looked at first, and the
// rest is decoded only for a task that is due.
std::optional<DueTask> readDueTask(const std::vector<document::Member>& members) {
    const auto status = document::stringMember(members, "status");
    if (!status || (*status != "todo" && *status != "doing")) {
        return std::nullopt;
    }
    const auto due = document::stringMember(members, "due");
    const auto date = due ? parseCivilDate(*due) : std::nullopt;
    if (!date) {
        return std::nullopt;
    }
    auto id = document::stringMember(members, "id");
    auto title = document::stringMember(members, "title");
    if (!id || id->empty() || !title || title->empty()) {
        return std::nullopt;
    }
    DueTask out{std::move(*id), std::move(*title), *date, priorityOf(members), {}, {}};
    if (const auto tags = document::memberValue(members, "tags"); tags && tags->starts_with('[')) {
        for (const std::string_view tag : json::members(*tags)) {
            if (tag.size() > 2 && tag.front() == '"') {
                auto text = json::decodeString(tag);
                if (!text) {
                    return std::nullopt;  // no text to show for it
                }
                out.tags.push_back(std::move(*text));
            }
        }
    }
    if (const auto repeatValue = document::memberValue(members, "repeat");
        repeatValue && repeatValue->starts_with('"')) {
        auto repeat = json::decodeString(*repeatValue);
        if (!repeat) {
            return std::nullopt;
        }
        out.repeat = std::move(*repeat);
    }
    return out;
}

}  // namespace

std::optional<CivilDate> parseCivilDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    CivilDate date;
    if (!digitsAt(text, 0, 4, date.year) || !digitsAt(text, 5, 2, date.month) ||
        !digitsAt(text, 8, 2, date.day)) {
        return std::nullopt;
    }
    if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > daysInMonth(date.year, date.month)) {
        return std::nullopt;
    }
    return date;
}

CivilDate nextDay(CivilDate date) {
    if (date.day < daysInMonth(date.year, date.month)) {
        return {date.year, date.month, date.day + 1};
    }
    if (date.month < 12) {
        return {date.year, date.month + 1, 1};
    }
    return {date.year + 1, 1, 1};
}

int daysBetween(CivilDate from, CivilDate to) {
    return static_cast<int>(daysFromCivil(to) - daysFromCivil(from));
}

std::vector<DueTask> dueTasks(std::string_view tasksText) {
    std::vector<DueTask> out;
    // Each task is read on its own, so that one odd task hides no other.
    document::walkTasks(tasksText,
                        [&out](std::string_view, const std::vector<document::Member>& members) {
                            if (auto task = readDueTask(members)) {
                                out.push_back(std::move(*task));
                            }
                        });
    return out;
}

}  // namespace zelvo
