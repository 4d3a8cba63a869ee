/*
 * Passes the URL as one argument to a detached launcher process and turns an empty start error
 * into nullopt.
 */
#include "sys/launch.hpp"

#include <utility>

#include "sys/child_process.hpp"

namespace zelvo {

std::optional<std::string> openBrowser(const std::string& url) {
    Started started = startDetached("xdg-open", {url});
    if (started.error.empty()) {
        return std::nullopt;
    }
    return std::move(started.error);
}

}  // namespace zelvo
