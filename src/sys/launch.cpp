#include "sys/launch.hpp"

#include "sys/child_process.hpp"

namespace zelvo {

void openBrowser(const std::string& url) {
    startDetached("xdg-open", {url});
}

}  // namespace zelvo
