// The idle watchdog: the process ends once no page has called the tasks API for ten minutes.
// A wall-clock gap between two looks that is much longer than the sleep (suspend, stopped
// process, clock set forward) restarts the idle period instead of counting as idleness.
#pragma once

#include <atomic>
#include <cstdint>

#include "api/activity.hpp"
#include "sys/wall_clock.hpp"

namespace zelvo {

inline constexpr std::int64_t watchdogTickNs = 2'000'000'000;
inline constexpr std::int64_t clockJumpNs = 10'000'000'000;
inline constexpr std::int64_t idleLimitNs = 600'000'000'000;
inline constexpr int idleTicksToExit = 5;

// The watchdog's private state between two looks.
struct WatchdogState {
    std::int64_t prevWallNs = 0;
    int idleCount = 0;
};

// One look, after the sleep: `nowWallNs` is the tick's reading, `freshWallNs` the reading taken
// for the idle test. May store into lastActivity (clock jump). Returns true when the process
// must end (the idle count reached idleTicksToExit).
bool watchdogTick(WatchdogState& state, std::int64_t nowWallNs, std::int64_t freshWallNs);

// Starts the watchdog on its own thread; it sleeps on the monotonic clock and ends the process
// with status 0 (std::_Exit, no destructors) when the board is idle.
void startWatchdog();

}  // namespace zelvo
