// The tasks of a document body as the history sees them: each task's id text and its whole
// text, found in one pass without decoding anything, and a short hash that tells two texts of a
// task apart. What the history records of a version and how it tells versions apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelvo {

// A task of a document: its id text and its whole JSON text, both views into the body.
struct TaskSpan {
    std::string_view id;
    std::string_view text;
};

// The tasks of a document body ({"rev":N,"tasks":[...]}, whitespace allowed), in order; nullopt
// when the body is not such a document or its tasks are not an array.
std::optional<std::vector<TaskSpan>> scanTasks(std::string_view body);

// A short hash of a task's text: equal texts, equal hashes; different ones differ but for a chance
// of one in four billion. Stored in the history's summaries, so it may never change.
std::uint32_t taskHash(std::string_view taskText);

}  // namespace zelvo
