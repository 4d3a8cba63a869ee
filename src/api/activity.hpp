// The server's sign of life: every request from an open board stores the time here, and the
// idle watchdog reads it. The routes write it; the watchdog above them only reads and resets it.
#pragma once

#include <atomic>
#include <cstdint>

namespace zelvo {

// Unix time in nanoseconds (wall clock) of the last sign of life; 0 until start-up sets it.
extern std::atomic<std::int64_t> lastActivity;

// Stores the current wall-clock time into lastActivity.
void touchActivity();

}  // namespace zelvo
