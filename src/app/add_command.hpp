// The "add" command: one task written as in the board's quick add, put at the top of 실행 전.
// A board that a running zelvo owns gets it through that zelvo's tasks API, as a tab would send
// it; otherwise the command owns the data file for the moment and saves it as a serving start
// would, with the backup and the history.
#pragma once

#include <string>
#include <vector>

namespace zelvo {

struct AddContext {
    std::string program;      // argv[0], for the usage text
    std::string defaultData;  // the -data default, for the usage text
    bool history = true;      // keep the version in the history (off only for benchmarks)
};

// `data` is the -data value, `words` the task's words. Returns the exit status: 0 added, 1 the
// board could not be read or saved (nothing written), 2 no title.
int runAdd(const std::string& data, const std::vector<std::string>& words,
           const AddContext& context);

}  // namespace zelvo
