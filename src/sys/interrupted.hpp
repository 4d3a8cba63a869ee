// A system call that a signal interrupted before it did anything (EINTR) is simply made again:
// the server installs no handler that would want to see the interruption.
#pragma once

#include <cerrno>

namespace zelvo::sys {

// Calls `call` (a system call returning -1 and setting errno on failure) until it succeeds or
// fails for another reason than an interrupting signal; gives its last result.
template <typename Call>
auto retryOnInterrupt(Call&& call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

// The same for a call that returns its errno negated instead of setting errno (sd-bus, for one):
// made again while it returns -EINTR.
template <typename Call>
auto retryOnInterruptReturned(Call&& call) {
    for (;;) {
        const auto result = call();
        if (result != -EINTR) {
            return result;
        }
    }
}

}  // namespace zelvo::sys
