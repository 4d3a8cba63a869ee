// The wall clock as Unix time in nanoseconds: what lastActivity holds and what file times are
// compared with. One reading for the whole server, so that the two never differ in kind.
#pragma once

#include <cstdint>

namespace zelvo {

std::int64_t wallNowNs();

}  // namespace zelvo
