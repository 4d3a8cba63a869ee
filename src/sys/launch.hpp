// Opening the board in the desktop's browser.
#pragma once

#include <optional>
#include <string>

namespace zelvo {

// Hands the URL to the desktop's launcher, "xdg-open", and does not wait for it. Returns why the
// launcher could not be started; what it does then is not known here.
std::optional<std::string> openBrowser(const std::string& url);

}  // namespace zelvo
