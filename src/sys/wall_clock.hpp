// The clocks of the server. The wall clock as Unix time in nanoseconds: what lastActivity holds,
// what the history stamps its versions with and what file times are compared with. One reading
// for the whole server, so that they never differ in kind. The local time names the files moved
// aside, which a user reads; UTC is what the replies, the feed and the task records carry.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace zelvo {

std::int64_t wallNowNs();

namespace sys {

// The wall clock to the second, as the texts stamped to the second read it (time(2)).
std::time_t wallNowSeconds();

// The local calendar time now, in the process's time zone.
std::tm localNow();

// `local` as YYYYMMDD-HHMMSS.
std::string localStamp(const std::tm& local);

// The calendar fields of `t` in UTC, which the texts that leave the server are written in.
std::tm utcTime(std::time_t t);

// `t` in UTC as ISO 8601 to the second: 2026-01-04T09:30:00Z.
std::string isoUtcSeconds(std::time_t t);

}  // namespace sys

}  // namespace zelvo
