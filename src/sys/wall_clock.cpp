/*
 * Reads the system's real-time clock and turns seconds into calendar fields and fixed-width text,
 * using the reentrant conversions so that no static buffer is shared.
 */
#include "sys/wall_clock.hpp"

#include <cstdio>

namespace zelvo {

std::int64_t wallNowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Widening before the multiplication keeps it in 64 bits: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace sys {

std::time_t wallNowSeconds() {
    return std::time(nullptr);
}

std::tm localNow() {
    const std::time_t now = wallNowSeconds();
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string localStamp(const std::tm& local) {
    char stamp[32];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 print as 202601.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return stamp;
}

std::tm utcTime(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    return utc;
}

std::string isoUtcSeconds(std::time_t t) {
    const std::tm utc = utcTime(t);
    char text[64];
    // The literal Z holds only because the fields come from utcTime().
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

}  // namespace sys

}  // namespace zelvo
