/*
 * Cuts the text of a JSON object into name and value spans. The spans view the caller's text and
 * copy nothing, so that text must outlive them. Both membersOf forms find the opening brace and
 * leave the scan to membersAt, whose return value also tells walkTasks where an element ends.
 */
#include "document/task_list.hpp"

#include "json/json.hpp"

namespace zelvo::document {

namespace {

// Whether the member name `written` (with its quotes) decodes to `name`. Names are nearly always
// written plainly; only one with an escape is decoded.
bool namedAs(std::string_view written, std::string_view name) {
    if (written.find('\\') != std::string_view::npos) {
        const auto decoded = json::decodeString(written);
        return decoded && *decoded == name;
    }
    // The 2 is for the quotes: "id" as written has size 4 and matches a two-letter name from
    // position 1. Testing the size first keeps substr within range.
    return written.size() == name.size() + 2 && written.substr(1, name.size()) == name;
}

}  // namespace

std::vector<Member> membersOf(std::string_view element) {
    std::vector<Member> out;
    membersOf(element, out);
    return out;
}

void membersOf(std::string_view element, std::vector<Member>& out) {
    out.clear();
    const std::size_t i = json::skipSpace(element, 0);
    if (i < element.size() && element[i] == '{') {
        // The end position is dropped here, so an object cut short still yields the members before
        // the cut.
        membersAt(element, i, out);
    }
}

std::size_t membersAt(std::string_view text, std::size_t pos, std::vector<Member>& out) {
    out.clear();
    std::size_t i = json::skipSpace(text, pos + 1);
    while (i < text.size() && text[i] == '"') {
        const std::size_t nameEnd = json::stringEnd(text, i);
        if (nameEnd == std::string_view::npos) {
            return std::string_view::npos;
        }
        // The inner skipSpace stops at the colon, and the + 1 steps over it unchecked, which
        // relies on validated text.
        const std::size_t valueStart = json::skipSpace(text, json::skipSpace(text, nameEnd) + 1);
        const std::size_t valueStop = json::valueEnd(text, valueStart);
        if (valueStop == std::string_view::npos) {
            return std::string_view::npos;
        }
        out.push_back(
            {text.substr(i, nameEnd - i), text.substr(valueStart, valueStop - valueStart)});
        i = json::skipSpace(text, valueStop);
        if (i < text.size() && text[i] == ',') {
            i = json::skipSpace(text, i + 1);
        }
    }
    // The result is one past the brace: "{}" at pos 0 skips the loop and gives 2.
    return i < text.size() && text[i] == '}' ? i + 1 : std::string_view::npos;
}

std::optional<std::string_view> memberValue(const std::vector<Member>& members,
                                            std::string_view name) {
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (namedAs(it->name, name)) {
            return it->value;
        }
    }
    return std::nullopt;
}

}  // namespace zelvo::document
