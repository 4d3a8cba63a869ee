// The clocks of the server. The wall clock as Unix time in nanoseconds: what lastActivity holds,
// what the history stamps its versions with and what file times are compared with. One reading
// for the whole server, so that they never differ in kind. The local time names the files moved
// aside, which a user reads.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace zelvo {

std::int64_t wallNowNs();

namespace sys {

// The local calendar time now, in the process's time zone.
std::tm localNow();

// `local` as YYYYMMDD-HHMMSS.
std::string localStamp(const std::tm& local);

}  // namespace sys

}  // namespace zelvo
