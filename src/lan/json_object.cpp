/*
 * Splits a JSON object once into decoded names and undecoded value spans, and converts a value
 * when a typed getter asks for it. The spans point into the text given to parse, which must
 * outlive the object. The typed getters go through raw and return nullopt alike for an absent
 * member and one of the wrong type.
 */
#include "lan/json_object.hpp"

#include <charconv>

#include "json/json.hpp"

namespace zelvo::lan {

namespace {

char firstChar(std::string_view text) {
    const std::size_t at = json::skipSpace(text, 0);
    // Blank text gives '\0', which matches neither bracket.
    return at < text.size() ? text[at] : '\0';
}

}  // namespace

std::optional<JsonObject> JsonObject::parse(std::string_view text) {
    // Well-formed JSON may also be an array or a plain value, so the first character is checked
    // too.
    if (!json::valid(text) || firstChar(text) != '{') {
        return std::nullopt;
    }
    JsonObject object;
    const std::vector<std::string_view> spans = json::members(text);
    // The spans alternate name, value, name, value, hence the step of two.
    for (std::size_t i = 0; i + 1 < spans.size(); i += 2) {
        auto name = json::decodeString(spans[i]);
        if (!name) {
            return std::nullopt;
        }
        object.members_.emplace_back(std::move(*name), spans[i + 1]);
    }
    return object;
}

std::optional<std::string_view> JsonObject::raw(std::string_view name) const {
    // Searching from the back makes the last duplicate win: {"on":true,"on":false} reads as false.
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (it->first == name) {
            return it->second;
        }
    }
    return std::nullopt;
}

std::optional<std::string> JsonObject::string(std::string_view name) const {
    const auto value = raw(name);
    if (!value || value->empty() || value->front() != '"') {
        return std::nullopt;
    }
    return json::decodeString(*value);
}

std::optional<bool> JsonObject::boolean(std::string_view name) const {
    const auto value = raw(name);
    if (value == "true") {
        return true;
    }
    if (value == "false") {
        return false;
    }
    return std::nullopt;
}

std::optional<std::int64_t> JsonObject::integer(std::string_view name) const {
    const auto value = raw(name);
    if (!value) {
        return std::nullopt;
    }
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    // The number must fill the whole span, so 1.5 and 1e3 are refused, as is a value beyond 64
    // bits.
    if (ec != std::errc() || end != value->data() + value->size()) {
        return std::nullopt;
    }
    return n;
}

bool JsonObject::isNull(std::string_view name) const {
    // False for an absent member, since an empty optional never equals "null".
    return raw(name) == "null";
}

// Checks just the opening bracket, so `raw` should come from text already found valid, such as a
// member of a parsed object.
std::optional<std::vector<std::string_view>> arrayElements(std::string_view raw) {
    if (firstChar(raw) != '[') {
        return std::nullopt;
    }
    return json::members(raw);
}

}  // namespace zelvo::lan
