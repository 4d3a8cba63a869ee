// The history's part in merging a sync tool's conflict copy: which recorded version the copy
// has the most in common with. The store asks through a callback that start-up connects, so
// that the store never depends on the history.
#pragma once

#include <string>

#include "history/history.hpp"
#include "storage/conflicts.hpp"

namespace zelvo::conflicts {

// Asks `history` for the version closest to `copy`, chosen by the history's index (task ids as
// written and hashes of task texts) so that only the chosen version is read, and for its newest
// version.
Recorded lookUp(History& history, const Board& copy, const std::string& currentBody);

}  // namespace zelvo::conflicts
