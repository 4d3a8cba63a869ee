// The task document as the data file, the history and the API's replies hold it:
//
//   {"rev":N,"tasks":TASKS}\n
//
// with TASKS compact JSON. Written in one form only, so that a reader that finds this exact
// frame can take the tasks without walking the whole text, and falls back to reading the
// members of any other document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::document {

// The written form of tasks text that is already compact.
std::string frame(std::int64_t rev, std::string_view compactTasks);

// The written form of any valid tasks text, compacted on the way; nullopt when `tasks` is not
// valid JSON.
std::optional<std::string> format(std::int64_t rev, std::string_view tasks);

// The tasks text of a body in the written form; nullopt for anything else.
std::optional<std::string_view> framedTasks(std::string_view body);

// The tasks of a document: framedTasks for the written form, else the last "tasks" member of a
// valid JSON object (as the store reads a data file); nullopt when there is none.
std::optional<std::string_view> tasksOf(std::string_view body);

}  // namespace zelvo::document
