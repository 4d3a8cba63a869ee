// The tasks API on "/api/tasks": GET reads the document, PUT replaces the task list when it names
// the current revision. Every request is a sign of life for the idle watchdog.
#pragma once

#include <cstddef>
#include <string>

#include "http/routing.hpp"
#include "storage/store.hpp"

namespace zelvo {

// The most body bytes a PUT may carry.
inline constexpr std::size_t tasksBodyLimit = 8'388'608;

// The strong entity tag of a board as GET sends it: its revision, the state of the data file it
// came from (numbers start over when the file is replaced by an older one while no zelvo runs) and
// the merge it is the result of, if any (its Zelvo-Merged header).
std::string entityTag(const Store::Snapshot& doc);

http::Handler serveTasks(Store& store);

}  // namespace zelvo
