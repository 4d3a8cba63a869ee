// Opening the board in the desktop's browser. Every failure is ignored: the caller has nothing
// better to do.
#pragma once

#include <string>

namespace zelvo {

// Hands the URL to the desktop's launcher, "xdg-open", and does not wait for it.
void openBrowser(const std::string& url);

}  // namespace zelvo
