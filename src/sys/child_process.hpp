// Other programs started by the server (the desktop's launcher, systemctl), looked up through
// PATH and run without a shell, and the process's one policy for their end: SIGCHLD keeps its
// default action, so that every child can be waited for, and every child is waited for, a
// detached one by a thread of its own. Nothing is left behind as a zombie.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelvo {

// A child that was started, or the reason it could not be.
struct Started {
    pid_t pid = -1;
    std::string error;  // empty when started
};

// Starts `program` with `args`, its standard streams on /dev/null, no other descriptor of ours and
// a session of its own, and returns at once. The child
// is reaped whenever it ends; nobody learns how.
Started startDetached(const std::string& program, const std::vector<std::string>& args);

// What a child wrote to its standard output, or why that is not to be trusted.
struct Output {
    std::string text;
    std::string error;  // empty when the child ran to the end and exited with status 0
};

// Runs `program` with `args`, standard input and error on /dev/null, and collects its standard
// output. A child that has not closed its output within `timeout` is killed.
Output runForOutput(const std::string& program, const std::vector<std::string>& args,
                    std::chrono::milliseconds timeout);

}  // namespace zelvo
