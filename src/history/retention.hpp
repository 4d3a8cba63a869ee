// The age rules of the history: which versions stay as they grow old.
#pragma once

#include <cstdint>
#include <vector>

namespace zelvo {

// Which of the versions at `timesNs` (oldest first) the age rules keep at `nowNs`: all of the last
// 24 hours, the last of each hour for 7 days, the last of each day for 90 days, the last of each
// week after that (UTC hours, days, and weeks from Monday). The newest is always kept.
std::vector<bool> retainedByAge(const std::vector<std::int64_t>& timesNs, std::int64_t nowNs);

}  // namespace zelvo
