// Conflict copies that sync tools leave beside the data file when two machines changed it while
// apart: finding them, and merging one into the board by task and field against the version both
// machines last agreed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelvo::conflicts {

// True when `name` (a bare file name) is a conflict copy of the data file named `dataName`, which
// is <stem>.<ext> (or <stem> without a dot): Syncthing's <stem>.sync-conflict-<…>.<ext>, or
// Dropbox's and Nextcloud's <stem> (<…>conflicted copy<…>).<ext>.
bool isConflictCopyName(std::string_view dataName, std::string_view name);

// Paths of the conflict copies beside `dataPath`, sorted by name. Only regular files count: a
// symlink is never followed, so nothing outside the directory is read or removed through it.
std::vector<std::string> findConflictCopies(const std::string& dataPath);

// One element of a task list, with the spans of its text and of its fields. The spans point into
// the tasks text that was read, which must outlive the Board.
struct Task {
    struct Field {
        std::string name;        // decoded
        std::string_view key;    // the name as written, with its quotes
        std::string_view value;  // the value's text
    };
    std::string id;           // decoded
    std::string_view idText;  // as written, with its quotes
    std::string_view text;
    std::vector<Field> fields;  // in written order; a repeated name keeps its first place
};

struct Board {
    std::vector<Task> tasks;
    std::unordered_map<std::string, std::size_t> indexOf;  // by id
};

// Reads compact tasks text (as json::readDocument gives it) as a board: an array of objects, each
// with a string "id", no id twice. Anything else is nullopt: it cannot be merged task by task.
std::optional<Board> readBoard(std::string_view tasks);

// What the board's history tells a merge: the tasks of the recorded version closest to the copy
// (the empty list when nothing is recorded, or nothing that reads as a board), and the number of
// the newest recorded version, with whether it holds the board as it is now.
struct Recorded {
    std::string ancestorTasks = "[]";
    std::int64_t newestRev = 0;
    bool newestIsCurrent = false;
};

struct Merged {
    std::string tasks;        // compact JSON
    std::size_t added = 0;    // tasks in the result that the data file did not have
    std::size_t changed = 0;  // tasks of the data file whose text the merge changed
    std::size_t deleted = 0;  // tasks of the data file that the merge left out
};

// What a merge did to the data file's board: tasks in `after` that `before` did not have, tasks
// of `before` whose text differs in `after`, and tasks of `before` that `after` does not have.
struct Counts {
    std::size_t added = 0;
    std::size_t changed = 0;
    std::size_t deleted = 0;
};
Counts countChanges(const Board& before, const Board& after);

// "추가 N · 변경 M · 삭제 K" without the parts that are zero; "변경 0" when all are.
std::string countsText(const Counts& counts);

// Three-way merge of the data file's tasks (`ours`) with a conflict copy's (`theirs`) against
// their common `ancestor`, by task id and then by field. Tasks that the merge leaves as one side
// wrote them keep that side's text byte for byte.
Merged merge(const Board& ours, const Board& theirs, const Board& ancestor);

}  // namespace zelvo::conflicts
