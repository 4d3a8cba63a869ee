#include "app/watchdog.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zelvo {

bool watchdogTick(WatchdogState& state, std::int64_t nowWallNs, std::int64_t freshWallNs) {
    // A gap far longer than the sleep means we did not run (suspend, stopped process) or the
    // clock was set forward; neither is the user being away.
    if (nowWallNs - state.prevWallNs > clockJumpNs) {
        lastActivity.store(nowWallNs);
        state.idleCount = 0;
    }
    state.prevWallNs = nowWallNs;

    if (freshWallNs - lastActivity.load() > idleLimitNs) {
        ++state.idleCount;
        return state.idleCount >= idleTicksToExit;
    }
    state.idleCount = 0;
    return false;
}

namespace {

[[noreturn]] void watchLoop() {
    WatchdogState state{wallNowNs(), 0};
    for (;;) {
        // sleep_for rather than a condition variable wait: it keeps working when the process
        // runs under a sped-up fake clock.
        std::this_thread::sleep_for(std::chrono::nanoseconds(watchdogTickNs));
        const std::int64_t now = wallNowNs();
        if (watchdogTick(state, now, wallNowNs())) {
            // Immediate: no destructors, no flushing, requests in progress are cut off. The data
            // file is only ever replaced by a rename, so it stays whole.
            std::_Exit(0);
        }
    }
}

}  // namespace

void startWatchdog() {
    std::thread(watchLoop).detach();
}

}  // namespace zelvo
