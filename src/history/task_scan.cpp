/*
 * Finds a body's tasks as views into it, so the body must outlive them, and hashes task texts.
 * scanTasks leaves the JSON to the document helpers; taskHash mixes the raw bytes, whitespace
 * included.
 */
#include "history/task_scan.hpp"

#include <bit>
#include <cstring>

#include "document/task_list.hpp"
#include "document/written_form.hpp"

namespace zelvo {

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
    // The length goes into the start value because the tail is padded with zeros: "a" and "a" plus
    // a zero byte would otherwise hash alike.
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
    const std::optional<std::string_view> tasksText = document::tasksOf(body);
    if (!tasksText) {
        return std::nullopt;
    }
    std::vector<TaskSpan> tasks;
    const bool whole = document::walkTasks(
        *tasksText,
        [&tasks](std::string_view element, const std::vector<document::Member>& members) {
            // A task without an "id" still gets a span, with an empty id.
            tasks.push_back(
                {document::memberValue(members, "id").value_or(std::string_view{}), element});
        });
    if (!whole) {
        return std::nullopt;
    }
    return tasks;
}

}  // namespace zelvo
