#include "storage/conflicts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>

#include "document/task_list.hpp"
#include "json/json.hpp"

namespace zelvo::conflicts {

namespace {

struct NameParts {
    std::string_view stem;
    std::string_view ext;  // with its dot, or empty
};

NameParts splitName(std::string_view name) {
    const auto dot = name.find_last_of('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string_view::npos || dot == 0) {
        return {name, {}};
    }
    return {name.substr(0, dot), name.substr(dot)};
}

bool isSyncthingCopy(const NameParts& data, std::string_view name) {
    constexpr std::string_view marker = ".sync-conflict-";
    if (name.size() <= data.stem.size() + marker.size() + data.ext.size() ||
        !name.starts_with(data.stem) || !name.ends_with(data.ext)) {
        return false;
    }
    const std::string_view middle =
        name.substr(data.stem.size(), name.size() - data.stem.size() - data.ext.size());
    return middle.starts_with(marker);
}

bool isConflictedCopy(const NameParts& data, std::string_view name) {
    constexpr std::string_view marker = "conflicted copy";
    if (name.size() < data.stem.size() + 3 + marker.size() + data.ext.size() ||
        !name.starts_with(data.stem) || !name.ends_with(data.ext)) {
        return false;
    }
    const std::string_view middle =
        name.substr(data.stem.size(), name.size() - data.stem.size() - data.ext.size());
    return middle.starts_with(" (") && middle.ends_with(")") &&
           middle.substr(2, middle.size() - 3).find(marker) != std::string_view::npos;
}

// A JSON string literal's text. Browsers write lone surrogates, which the store keeps but which
// have no text: such a literal stands for itself, marked so that no decoded text can equal it.
std::string decodeString(std::string_view literal) {
    if (literal.find('\\') == std::string_view::npos) {
        return std::string(literal.substr(1, literal.size() - 2));  // nothing to decode
    }
    if (auto text = json::decodeString(literal)) {
        return std::move(*text);
    }
    return std::string("\x01raw:") + std::string(literal);
}

std::optional<Task> readTask(std::string_view text, const std::vector<document::Member>& members) {
    if (text.empty() || text.front() != '{') {
        return std::nullopt;
    }
    Task task{{}, {}, text, {}};
    bool hasId = false;
    for (const document::Member& member : members) {
        std::string name = decodeString(member.name);
        const std::string_view value = member.value;
        if (name == "id") {
            if (value.empty() || value.front() != '"') {
                return std::nullopt;
            }
            task.id = decodeString(value);
            task.idText = value;
            hasId = true;
        }
        // A repeated name: the last value counts, as JSON readers (and the store) take it.
        const auto same = std::find_if(task.fields.begin(), task.fields.end(),
                                       [&name](const Task::Field& f) { return f.name == name; });
        if (same != task.fields.end()) {
            same->key = member.name;
            same->value = value;
        } else {
            task.fields.push_back({std::move(name), member.name, value});
        }
    }
    if (!hasId) {
        return std::nullopt;
    }
    return task;
}

// --- the three-way merge ---------------------------------------------------------------------

const Task* find(const Board& board, const std::string& id) {
    const auto it = board.indexOf.find(id);
    return it == board.indexOf.end() ? nullptr : &board.tasks[it->second];
}

const Task::Field* findField(const Task* task, const std::string& name) {
    if (task == nullptr) {
        return nullptr;
    }
    for (const Task::Field& field : task->fields) {
        if (field.name == name) {
            return &field;
        }
    }
    return nullptr;
}

// Two versions of one thing (a task's text or a field's value) are equal when both are missing
// or both have the same text.
template <typename T>
bool same(const T* a, const T* b, std::string_view T::*text) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return a->*text == b->*text;
}

// The three-way rule for one thing present on at least one side. Returns the side that wins, or
// nullptr when it is to be gone. Changed on one side: that side. Changed on both: ours. Deleted
// on one side and changed on the other: the changed side (kept). Deleted on one side and
// unchanged on the other: gone. Added on either side: kept.
template <typename T>
const T* pick(const T* ours, const T* theirs, const T* base, std::string_view T::*text) {
    const bool oursChanged = !same(ours, base, text);
    const bool theirsChanged = !same(theirs, base, text);
    if (oursChanged) {
        return ours != nullptr ? ours : theirsChanged ? theirs : nullptr;
    }
    return theirsChanged ? theirs : ours;
}

// Both sides changed one task: field by field, by the same rule. Fields keep our order; fields
// only theirs follow in their order.
std::string mergeFields(const Task& ours, const Task& theirs, const Task* base) {
    std::vector<std::string> names;
    for (const Task::Field& f : ours.fields) {
        names.push_back(f.name);
    }
    for (const Task::Field& f : theirs.fields) {
        if (findField(&ours, f.name) == nullptr) {
            names.push_back(f.name);
        }
    }
    std::string out = "{";
    for (const std::string& name : names) {
        const Task::Field* chosen = pick(findField(&ours, name), findField(&theirs, name),
                                         findField(base, name), &Task::Field::value);
        if (chosen == nullptr) {
            continue;
        }
        if (out.size() > 1) {
            out += ',';
        }
        out += chosen->key;
        out += ':';
        out += chosen->value;
    }
    out += '}';
    return out;
}

}  // namespace

bool isConflictCopyName(std::string_view dataName, std::string_view name) {
    const NameParts data = splitName(dataName);
    if (data.stem.empty() || name == dataName) {
        return false;
    }
    return isSyncthingCopy(data, name) || isConflictedCopy(data, name);
}

std::vector<std::string> findConflictCopies(const std::string& dataPath) {
    const auto slash = dataPath.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : dataPath.substr(0, slash + 1);
    const std::string dataName = slash == std::string::npos ? dataPath : dataPath.substr(slash + 1);
    std::vector<std::string> found;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    if (!listing) {
        return found;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (!isConflictCopyName(dataName, name)) {
            continue;
        }
        struct stat st {};
        if (::fstatat(::dirfd(listing.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            found.push_back((slash == std::string::npos ? "" : dir) + std::string(name));
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<Board> readBoard(std::string_view tasks) {
    const std::size_t start = tasks.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || tasks[start] != '[') {
        return std::nullopt;
    }
    Board board;
    bool readable = true;
    const bool whole = document::walkTasks(
        tasks, [&](std::string_view element, const std::vector<document::Member>& members) {
            std::optional<Task> task = readable ? readTask(element, members) : std::nullopt;
            if (!task || !board.indexOf.emplace(task->id, board.tasks.size()).second) {
                readable = false;  // not a task, or an id twice: tasks cannot be told apart
                return;
            }
            board.tasks.push_back(std::move(*task));
        });
    if (!whole || !readable) {
        return std::nullopt;
    }
    return board;
}

Counts countChanges(const Board& before, const Board& after) {
    Counts counts;
    for (const Task& task : after.tasks) {
        const Task* old = find(before, task.id);
        if (old == nullptr) {
            ++counts.added;
        } else if (old->text != task.text) {
            ++counts.changed;
        }
    }
    for (const Task& task : before.tasks) {
        if (find(after, task.id) == nullptr) {
            ++counts.deleted;
        }
    }
    return counts;
}

std::string countsText(const Counts& counts) {
    const std::pair<const char*, std::size_t> parts[] = {
        {"추가", counts.added}, {"변경", counts.changed}, {"삭제", counts.deleted}};
    std::string text;
    for (const auto& [word, n] : parts) {
        if (n > 0) {
            text += (text.empty() ? "" : " · ") + std::string(word) + " " + std::to_string(n);
        }
    }
    return text.empty() ? "변경 0" : text;
}

Merged merge(const Board& ours, const Board& theirs, const Board& ancestor) {
    // Each result entry is a task text and its id; texts that one side wrote are kept as
    // written.
    struct Entry {
        std::string id;
        std::string text;
    };
    std::vector<Entry> result;
    Merged merged;
    for (const Task& task : ours.tasks) {
        const Task* theirsTask = find(theirs, task.id);
        const Task* base = find(ancestor, task.id);
        const Task* chosen = pick(&task, theirsTask, base, &Task::text);
        if (chosen == nullptr) {
            ++merged.deleted;
            continue;
        }
        const bool bothChanged = theirsTask != nullptr && chosen == &task &&
                                 !same(theirsTask, base, &Task::text) &&
                                 theirsTask->text != task.text;
        std::string text =
            bothChanged ? mergeFields(task, *theirsTask, base) : std::string(chosen->text);
        if (text != task.text) {
            ++merged.changed;
        }
        result.push_back({task.id, std::move(text)});
    }
    // Tasks only in the copy: kept when added there or changed there since the ancestor (a
    // deletion here then loses to the change), each after the task before it in the copy.
    std::unordered_set<std::string> placed;
    for (const Entry& e : result) {
        placed.insert(e.id);
    }
    for (std::size_t i = 0; i < theirs.tasks.size(); ++i) {
        const Task& task = theirs.tasks[i];
        if (find(ours, task.id) != nullptr ||
            pick<Task>(nullptr, &task, find(ancestor, task.id), &Task::text) == nullptr) {
            continue;
        }
        auto at = result.begin();
        if (i > 0 && placed.contains(theirs.tasks[i - 1].id)) {
            const std::string& neighbour = theirs.tasks[i - 1].id;
            at = std::find_if(result.begin(), result.end(),
                              [&neighbour](const Entry& e) { return e.id == neighbour; }) +
                 1;
        }
        result.insert(at, {task.id, std::string(task.text)});
        placed.insert(task.id);
        ++merged.added;
    }
    merged.tasks = "[";
    for (const Entry& e : result) {
        if (merged.tasks.size() > 1) {
            merged.tasks += ',';
        }
        merged.tasks += e.text;
    }
    merged.tasks += ']';
    return merged;
}

}  // namespace zelvo::conflicts
