// Starting other programs without waiting for them: the desktop's launcher for a URL, and a
// detached zelvo for a board that nothing serves yet. Every failure is ignored: the caller has
// nothing better to do.
#pragma once

#include <string>
#include <vector>

namespace zelvo {

// Starts `argv` (argv[0] looked up through PATH, or a path) with standard input and output on
// /dev/null and no other descriptor of ours, in a session of its own, and never waits for it. SA_NOCLDWAIT lets the kernel reap
// it so that no zombie stays behind.
void startDetached(const std::vector<std::string>& argv);

// Hands the URL to the desktop's launcher, "xdg-open".
void openBrowser(const std::string& url);

}  // namespace zelvo
