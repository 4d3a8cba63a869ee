// The one walk over a task list: its elements, and the members of one task, as spans of the
// text that the store validated. Nothing is decoded until a reader asks for a value, so a walk
// costs about what finding the brackets and quotes costs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::document {

// The elements of a tasks array (valid JSON, surrounding whitespace allowed); none when the text
// is not an array.
std::vector<std::string_view> taskElements(std::string_view tasks);

// One member of a task object as written: the name with its quotes, and the value's text.
struct Member {
    std::string_view name;
    std::string_view value;
};

// The members of a task element in written order, a repeated name each time it appears; none
// when the element is not an object.
std::vector<Member> membersOf(std::string_view element);

// The value of the last member named `name` (written without escapes), as JSON readers take a
// repeated name; nullopt when there is none.
std::optional<std::string_view> memberValue(const std::vector<Member>& members,
                                            std::string_view name);

// The decoded text of a member whose value is a string; nullopt when it is missing, not a
// string, or holds an escaped lone surrogate (which has no text).
std::optional<std::string> stringMember(const std::vector<Member>& members, std::string_view name);

}  // namespace zelvo::document
