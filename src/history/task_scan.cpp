#include "history/task_scan.hpp"

#include <bit>
#include <cstring>

#include "json/json.hpp"

namespace zelvo {

namespace {

// The end of the object at s[i] == '{', or npos, in one pass that also picks out the raw text of
// its own "id" member's value (left empty when it has none).
std::size_t scanTaskObject(std::string_view s, std::size_t i, std::string_view& id) {
    int depth = 0;
    bool keyNext = false;  // the next string at depth 1 is a member name
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            const std::size_t end = json::stringEnd(s, i);
            if (end == std::string_view::npos) {
                return end;
            }
            if (depth == 1 && keyNext && s.substr(i, end - i) == "\"id\"") {
                std::size_t v = json::skipSpace(s, end);
                if (v >= s.size() || s[v] != ':') {
                    return std::string_view::npos;
                }
                v = json::skipSpace(s, v + 1);
                const std::size_t valueStop = json::valueEnd(s, v);
                if (valueStop == std::string_view::npos) {
                    return valueStop;
                }
                id = s.substr(v, valueStop - v);
                i = valueStop;
            } else {
                i = end;
            }
            keyNext = false;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
            keyNext = depth == 1;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                return i + 1;
            }
        } else if (c == ',' && depth == 1) {
            keyNext = true;
        }
        ++i;
    }
    return std::string_view::npos;
}

}  // namespace

std::uint32_t taskHash(std::string_view taskText) {
    // Eight bytes at a time, read as little-endian words and mixed by multiplication; the top 32
    // bits. Hashes are stored in the history, so this may never change.
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    const auto word = [](const char* p, std::size_t n) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        if constexpr (std::endian::native == std::endian::big) {
            w = __builtin_bswap64(w);
        }
        return w;
    };
    std::uint64_t h = 0x243F6A8885A308D3ull ^ (taskText.size() * k);
    std::size_t i = 0;
    for (; i + 8 <= taskText.size(); i += 8) {
        h = (h ^ word(taskText.data() + i, 8)) * k;
        h ^= h >> 29;
    }
    h = (h ^ word(taskText.data() + i, taskText.size() - i)) * k;
    h ^= h >> 32;
    h *= k;
    h ^= h >> 29;
    return static_cast<std::uint32_t>(h >> 32);
}

std::optional<std::vector<TaskSpan>> scanTasks(std::string_view body) {
    std::string_view tasksText;
    // The store's written form, {"rev":N,"tasks":...}, needs no walk through the whole text to
    // find its tasks; anything else is read member by member.
    constexpr std::string_view open = "{\"rev\":";
    constexpr std::string_view tasksKey = ",\"tasks\":";
    const std::size_t digits =
        open.size() + (body.size() > open.size() && body[open.size()] == '-');
    std::size_t afterRev = digits;
    while (afterRev < body.size() && body[afterRev] >= '0' && body[afterRev] <= '9') {
        ++afterRev;
    }
    if (body.starts_with(open) && afterRev > digits &&
        body.substr(afterRev).starts_with(tasksKey) && body.ends_with("}\n")) {
        const std::size_t start = afterRev + tasksKey.size();
        tasksText = body.substr(start, body.size() - 2 - start);
    } else if (const std::size_t start = json::skipSpace(body, 0);
               start < body.size() && body[start] == '{') {
        // Names and values alternate; of a repeated "tasks" the last counts, as the store reads it.
        const auto parts = json::members(body);
        for (std::size_t k = 0; k + 1 < parts.size(); k += 2) {
            if (parts[k] == "\"tasks\"") {
                tasksText = parts[k + 1];
            }
        }
    }
    if (tasksText.empty() || tasksText[0] != '[') {
        return std::nullopt;
    }
    std::vector<TaskSpan> tasks;
    std::size_t i = json::skipSpace(tasksText, 1);
    if (i < tasksText.size() && tasksText[i] == ']') {
        return tasks;
    }
    while (i < tasksText.size()) {
        std::string_view id;
        const std::size_t valueStop =
            tasksText[i] == '{' ? scanTaskObject(tasksText, i, id) : json::valueEnd(tasksText, i);
        if (valueStop == std::string_view::npos) {
            return std::nullopt;
        }
        tasks.push_back({id, tasksText.substr(i, valueStop - i)});
        i = json::skipSpace(tasksText, valueStop);
        if (i < tasksText.size() && tasksText[i] == ']') {
            return tasks;
        }
        if (i >= tasksText.size() || tasksText[i] != ',') {
            return std::nullopt;
        }
        i = json::skipSpace(tasksText, i + 1);
    }
    return std::nullopt;
}

}  // namespace zelvo
