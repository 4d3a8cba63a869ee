// The one walk over a task list: its elements, and the members of one task, as spans of the
// text that the store validated. Nothing is decoded until a reader asks for a value, so a walk
// costs about what finding the brackets and quotes costs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace zelvo::document {

// One member of a task object as written: the name with its quotes, and the value's text.
struct Member {
    std::string_view name;
    std::string_view value;
};

// The members of a task element in written order, a repeated name each time it appears; none
// when the element is not an object.
std::vector<Member> membersOf(std::string_view element);
// The same into `out`, whose storage a walk over many tasks reuses.
void membersOf(std::string_view element, std::vector<Member>& out);

// The members of the object that starts at tasks[pos] == '{', into `out`; returns where the
// object ends, or npos when it does not close.
std::size_t membersAt(std::string_view text, std::size_t pos, std::vector<Member>& out);

// One pass over a tasks array: `visit(element, members)` for each element in order, with the
// element's members (empty for an element that is not an object). Finding the members finds the
// element's end, so the text is walked once. True when the text is an array walked to its end;
// false for anything else, a text cut short included (whose elements before the cut were visited).
template <typename Visit>
bool walkTasks(std::string_view tasks, Visit&& visit) {
    std::vector<Member> members;
    std::size_t i = json::skipSpace(tasks, 0);
    if (i >= tasks.size() || tasks[i] != '[') {
        return false;
    }
    i = json::skipSpace(tasks, i + 1);
    if (i < tasks.size() && tasks[i] == ']') {
        return true;
    }
    while (i < tasks.size()) {
        std::size_t end;
        if (tasks[i] == '{') {
            end = membersAt(tasks, i, members);
        } else {
            members.clear();
            end = json::valueEnd(tasks, i);
        }
        if (end == std::string_view::npos) {
            return false;
        }
        visit(tasks.substr(i, end - i), members);
        i = json::skipSpace(tasks, end);
        if (i < tasks.size() && tasks[i] == ']') {
            return true;
        }
        if (i >= tasks.size() || tasks[i] != ',') {
            return false;
        }
        i = json::skipSpace(tasks, i + 1);
    }
    return false;
}

// The value of the last member named `name` (written without escapes), as JSON readers take a
// repeated name; nullopt when there is none.
std::optional<std::string_view> memberValue(const std::vector<Member>& members,
                                            std::string_view name);

}  // namespace zelvo::document
