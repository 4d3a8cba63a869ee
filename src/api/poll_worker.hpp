// The page's poll worker (web/js/poll-worker.js, bundled at build time): the script a page runs
// its polls in, so that a poll costs the page's main thread next to nothing. It holds no board
// data, and is never cached: a page must not run the worker of another version of the program.
#pragma once

#include <string_view>

#include "http/routing.hpp"

namespace zelvo::resources {
extern const std::string_view pollWorkerScript;
}

namespace zelvo {

// GET and HEAD answer the script; other methods get 405.
http::Handler servePollWorker();

}  // namespace zelvo
