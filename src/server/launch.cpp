/*
 * Passes the URL as one separate argument to a detached child.
 */
#include "server/launch.hpp"

#include "server/child_process.hpp"

namespace zelvo {

void openBrowser(const std::string& url) {
    startDetached("xdg-open", {url});
}

}  // namespace zelvo
