#include "document/task_list.hpp"

#include "json/json.hpp"

namespace zelvo::document {

namespace {

bool startsWith(std::string_view text, char c) {
    const std::size_t at = json::skipSpace(text, 0);
    return at < text.size() && text[at] == c;
}

// Whether the member name `written` (with its quotes) decodes to `name`. Names are nearly always
// written plainly; only one with an escape is decoded.
bool namedAs(std::string_view written, std::string_view name) {
    if (written.find('\\') != std::string_view::npos) {
        const auto decoded = json::decodeString(written);
        return decoded && *decoded == name;
    }
    return written.size() == name.size() + 2 && written.substr(1, name.size()) == name;
}

}  // namespace

std::vector<std::string_view> taskElements(std::string_view tasks) {
    if (!startsWith(tasks, '[')) {
        return {};
    }
    return json::members(tasks);
}

std::vector<Member> membersOf(std::string_view element) {
    std::vector<Member> out;
    if (!startsWith(element, '{')) {
        return out;
    }
    const std::vector<std::string_view> parts = json::members(element);
    out.reserve(parts.size() / 2);
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        out.push_back({parts[i], parts[i + 1]});
    }
    return out;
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

std::optional<std::string> stringMember(const std::vector<Member>& members, std::string_view name) {
    const auto value = memberValue(members, name);
    if (!value || value->empty() || value->front() != '"') {
        return std::nullopt;
    }
    return json::decodeString(*value);
}

}  // namespace zelvo::document
