#include "document/task_records.hpp"

#include <utility>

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
int priorityOf(std::optional<std::string_view> value) {
    if (!value || value->size() != 1 || (*value)[0] < '0' || (*value)[0] > '3') {
        return 0;
    }
    return (*value)[0] - '0';
}

// The members that a due task is read from, each the last one of its name, as JSON readers take
// a repeated name. Found in one pass over the members, with no name decoded unless it is written
// with an escape.
struct DueMembers {
    std::optional<std::string_view> status, due, id, title, pri, tags, repeat;

    explicit DueMembers(const std::vector<document::Member>& members, std::string& scratch) {
        for (const document::Member& member : members) {
            std::string_view name = member.name.substr(1, member.name.size() - 2);
            if (name.find('\\') != std::string_view::npos) {
                if (!json::decodeStringInto(member.name, scratch)) {
                    continue;  // no text, so no name this reader knows
                }
                name = scratch;
            }
            if (auto* slot = slotFor(name)) {
                *slot = member.value;
            }
        }
    }

  private:
    std::optional<std::string_view>* slotFor(std::string_view name) {
        const std::pair<std::string_view, std::optional<std::string_view>*> slots[] = {
            {"status", &status}, {"due", &due},   {"id", &id},         {"title", &title},
            {"pri", &pri},       {"tags", &tags}, {"repeat", &repeat},
        };
        for (const auto& [known, slot] : slots) {
            if (known == name) {
                return slot;
            }
        }
        return nullptr;
    }
};

// The text of a string value into `out`; false when the value is missing, not a string, or has
// no text. Most strings have no escape and are copied as they stand.
bool stringInto(std::optional<std::string_view> value, std::string& out) {
    if (!value || value->size() < 2 || value->front() != '"') {
        return false;
    }
    const std::string_view raw = value->substr(1, value->size() - 2);
    if (raw.find('\\') == std::string_view::npos) {
        out.assign(raw);
        return true;
    }
    return json::decodeStringInto(*value, out);
}

// Most tasks of a big board are done or have no date: those two are looked at first, and the
// rest is decoded only for a task that is due. `out` keeps its storage from the task before.
bool readDueTask(const std::vector<document::Member>& members, DueTask& out, std::string& scratch) {
    const DueMembers found(members, scratch);
    if (!stringInto(found.status, scratch) || (scratch != "todo" && scratch != "doing")) {
        return false;
    }
    if (!stringInto(found.due, scratch)) {
        return false;
    }
    const auto date = parseCivilDate(scratch);
    if (!date) {
        return false;
    }
    if (!stringInto(found.id, out.id) || out.id.empty() || !stringInto(found.title, out.title) ||
        out.title.empty()) {
        return false;
    }
    out.due = *date;
    out.pri = priorityOf(found.pri);
    std::size_t tagCount = 0;
    if (found.tags && found.tags->starts_with('[')) {
        const std::string_view tags = *found.tags;
        std::size_t i = json::skipSpace(tags, 1);
        while (i < tags.size() && tags[i] != ']') {
            const std::size_t end = json::valueEnd(tags, i);
            if (end == std::string_view::npos) {
                break;
            }
            const std::string_view tag = tags.substr(i, end - i);
            if (tag.size() > 2 && tag.front() == '"') {
                if (tagCount == out.tags.size()) {
                    out.tags.emplace_back();
                }
                if (!stringInto(tag, out.tags[tagCount])) {
                    return false;  // no text to show for it
                }
                ++tagCount;
            }
            i = json::skipSpace(tags, end);
            if (i < tags.size() && tags[i] == ',') {
                i = json::skipSpace(tags, i + 1);
            }
        }
    }
    out.tags.resize(tagCount);
    out.repeat.clear();
    if (found.repeat && found.repeat->starts_with('"') && !stringInto(found.repeat, out.repeat)) {
        return false;
    }
    return true;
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

void forEachDueTask(std::string_view tasksText, const std::function<void(const DueTask&)>& visit) {
    DueTask task;
    std::string scratch;
    // Each task is read on its own, so that one odd task hides no other.
    document::walkTasks(tasksText,
                        [&](std::string_view, const std::vector<document::Member>& members) {
                            if (readDueTask(members, task, scratch)) {
                                visit(task);
                            }
                        });
}

std::vector<DueTask> dueTasks(std::string_view tasksText) {
    std::vector<DueTask> out;
    forEachDueTask(tasksText, [&out](const DueTask& task) { out.push_back(task); });
    return out;
}

}  // namespace zelvo
