// The history's file on disk (internal to history/): what a new one is made with. The work on
// it, opening with recovery, appending and reading records, is History's own (history_file.cpp),
// and so is compaction (compaction.cpp).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "sys/files.hpp"

namespace zelvo::history_file {

// The mode a new history file gets: the data file's, or 0644 under the umask without one.
std::optional<mode_t> dataFileMode(const std::string& dataPath);

// Creates a new, empty history at `path`, where nothing is, kept open. Made in place: a crash
// before its header is complete leaves a file that the next open takes for an empty history.
// Its name is not flushed to the device yet: the caller does that before a record counts.
sys::Written createHistoryFile(const std::string& path, const std::string& dataPath);

}  // namespace zelvo::history_file
