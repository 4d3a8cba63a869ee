#include "document/task_records.hpp"

#include <nlohmann/json.hpp>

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

const std::string* stringMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

int priorityOf(const nlohmann::json& object) {
    const auto it = object.find("pri");
    if (it == object.end() || !it->is_number_integer()) {
        return 0;
    }
    const auto value = it->get<std::int64_t>();
    return value >= 0 && value <= 3 ? static_cast<int>(value) : 0;
}

std::optional<DueTask> readDueTask(std::string_view element) {
    // Without exceptions: an element the library refuses (an escaped lone surrogate, say) is
    // simply not a task it can show.
    const nlohmann::json task = nlohmann::json::parse(element, nullptr, false);
    if (!task.is_object()) {
        return std::nullopt;
    }
    const std::string* id = stringMember(task, "id");
    const std::string* title = stringMember(task, "title");
    const std::string* status = stringMember(task, "status");
    const std::string* due = stringMember(task, "due");
    if (id == nullptr || id->empty() || title == nullptr || title->empty() || status == nullptr ||
        (*status != "todo" && *status != "doing") || due == nullptr) {
        return std::nullopt;
    }
    const auto date = parseCivilDate(*due);
    if (!date) {
        return std::nullopt;
    }
    DueTask out{*id, *title, *date, priorityOf(task), {}, {}};
    if (const auto tags = task.find("tags"); tags != task.end() && tags->is_array()) {
        for (const auto& tag : *tags) {
            if (tag.is_string() && !tag.get_ref<const std::string&>().empty()) {
                out.tags.push_back(tag.get<std::string>());
            }
        }
    }
    if (const std::string* repeat = stringMember(task, "repeat")) {
        out.repeat = *repeat;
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
    // Each task is read on its own, so that one the library refuses hides no other.
    for (const std::string_view element : json::members(tasksText)) {
        if (auto task = readDueTask(element)) {
            out.push_back(std::move(*task));
        }
    }
    return out;
}

}  // namespace zelvo
