// What a failed system call on a file leaves behind: its errno, for the callers that act on the
// kind of failure (a missing file is no error at start-up), and the text that the console and
// the error replies show, "op path: reason".
#pragma once

#include <string>
#include <string_view>

namespace zelvo::sys {

struct Error {
    int code = 0;         // the errno
    std::string message;  // "op path: reason"
};

// The system's own wording of `err` ("No such file or directory"), where it follows a prefix of
// its own that ends in ": ".
std::string systemWording(int err);

// The system's wording of `err`, with a lower-case first letter, as it reads inside a line.
std::string reasonOf(int err);

// "op path: reason".
std::string systemError(std::string_view op, std::string_view path, int err);
Error errorOf(std::string_view op, std::string_view path, int err);

}  // namespace zelvo::sys
