#include "sys/wall_clock.hpp"

#include <ctime>

namespace zelvo {

std::int64_t wallNowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace zelvo
