/*
 * Holds one atomic time stamp and the call that refreshes it.
 */
#include "api/activity.hpp"

#include "sys/wall_clock.hpp"

namespace zelvo {

std::atomic<std::int64_t> lastActivity{0};

void touchActivity() {
    lastActivity.store(wallNowNs());
}

}  // namespace zelvo
