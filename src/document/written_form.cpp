/*
 * Wraps tasks text and its revision into one document and takes the tasks out again. frame and
 * format both start from head, while framedTasks matches the same three constants, so changing one
 * alters writing and reading together. tasksOf tries that cheap match first and goes through the
 * members only when it fails. The views returned point into the body passed in, which must outlive
 * them.
 */
#include "document/written_form.hpp"

#include <charconv>

#include "json/json.hpp"

namespace zelvo::document {

namespace {

constexpr std::string_view openKey = "{\"rev\":";
constexpr std::string_view tasksKey = ",\"tasks\":";
constexpr std::string_view close = "}\n";

// The frame around the tasks text, in one allocation: growing a multi-megabyte string would copy
// it once more.
std::string head(std::int64_t rev, std::size_t tasksSize) {
    std::string out;
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, rev);
    static_cast<void>(ec);  // an int64 always fits
    out.reserve(openKey.size() + static_cast<std::size_t>(end - digits) + tasksKey.size() +
                tasksSize + close.size());
    out += openKey;
    out.append(digits, end);
    out += tasksKey;
    return out;
}

}  // namespace

std::string frame(std::int64_t rev, std::string_view compactTasks) {
    std::string out = head(rev, compactTasks.size());
    out += compactTasks;
    out += close;
    return out;
}

std::optional<std::string> format(std::int64_t rev, std::string_view tasks) {
    std::string out = head(rev, tasks.size());
    // On failure the partly filled string is discarded, so no caller sees half a document.
    if (!json::appendCompact(out, tasks)) {
        return std::nullopt;
    }
    out += close;
    return out;
}

std::optional<std::string_view> framedTasks(std::string_view body) {
    if (!body.starts_with(openKey) || !body.ends_with(close)) {
        return std::nullopt;
    }
    // The comparison adds 1 for a minus sign: openKey has 7 characters, so the digits start at 7,
    // or at 8 for a negative revision.
    const std::size_t digits =
        openKey.size() + (body.size() > openKey.size() && body[openKey.size()] == '-');
    std::size_t afterRev = digits;
    while (afterRev < body.size() && body[afterRev] >= '0' && body[afterRev] <= '9') {
        ++afterRev;
    }
    if (afterRev == digits || !body.substr(afterRev).starts_with(tasksKey)) {
        return std::nullopt;
    }
    // For {"rev":5,"tasks":[]} and its newline, 21 bytes, start is 7 + 1 + 9 = 17 and the length
    // 21 - 2 - 17 = 2. The check below keeps that unsigned subtraction from wrapping.
    const std::size_t start = afterRev + tasksKey.size();
    if (start + close.size() > body.size()) {
        return std::nullopt;
    }
    return body.substr(start, body.size() - close.size() - start);
}

std::optional<std::string_view> tasksOf(std::string_view body) {
    if (const auto framed = framedTasks(body)) {
        return framed;
    }
    const std::size_t start = json::skipSpace(body, 0);
    if (start >= body.size() || body[start] != '{') {
        return std::nullopt;
    }
    // Names and values alternate; of a repeated "tasks" the last counts, as the store reads it.
    std::optional<std::string_view> tasks;
    const auto parts = json::members(body);
    // The bound k + 1 keeps a name without a value from reading past the end.
    for (std::size_t k = 0; k + 1 < parts.size(); k += 2) {
        if (parts[k] == "\"tasks\"") {
            tasks = parts[k + 1];
        }
    }
    return tasks;
}

}  // namespace zelvo::document
