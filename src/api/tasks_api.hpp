// The tasks API on "/api/tasks": GET reads the document, PUT replaces the task list when it names
// the current revision. Every request is a sign of life for the idle watchdog.
#pragma once

#include <cstddef>

#include "http/routing.hpp"
#include "storage/store.hpp"

namespace zelvo {

// The most body bytes a PUT may carry.
inline constexpr std::size_t tasksBodyLimit = 8'388'608;

http::Handler serveTasks(Store& store);

}  // namespace zelvo
