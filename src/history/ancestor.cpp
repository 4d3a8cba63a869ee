#include "history/ancestor.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace zelvo::conflicts {

Recorded lookUp(History& history, const Board& copy, const std::string& currentBody) {
    // The copy's tasks as the history's index knows tasks: the id as written, a hash of the text.
    std::unordered_map<std::string_view, std::pair<std::uint64_t, std::size_t>> copyMarks;
    for (std::size_t i = 0; i < copy.tasks.size(); ++i) {
        copyMarks.emplace(copy.tasks[i].idText, std::pair{taskHash(copy.tasks[i].text), i});
    }
    const std::vector<History::Version> versions = history.versions(true);
    Recorded recorded;
    if (versions.empty()) {
        return recorded;  // nothing recorded: the empty list is the ancestor
    }
    std::optional<std::size_t> best;
    std::size_t bestDistance = 0;
    std::vector<bool> matched(copy.tasks.size());
    for (std::size_t v = 0; v < versions.size(); ++v) {
        std::fill(matched.begin(), matched.end(), false);
        std::size_t d = 0;
        std::size_t shared = 0;
        for (const TaskMark& mark : versions[v].marks) {
            const auto it = copyMarks.find(mark.id);
            if (it == copyMarks.end() || matched[it->second.second]) {
                ++d;  // not in the copy
                continue;
            }
            matched[it->second.second] = true;
            ++shared;
            if (it->second.first != mark.hash) {
                ++d;  // changed
            }
        }
        d += copy.tasks.size() - shared;   // only in the copy
        if (!best || d <= bestDistance) {  // <=: the newer of equals
            best = v;
            bestDistance = d;
        }
    }
    recorded.newestRev = versions.back().rev;
    recorded.newestIsCurrent = history.read(recorded.newestRev) == currentBody;
    if (const auto body = history.read(versions[*best].rev)) {
        if (auto doc = json::readDocument(*body); doc && doc->tasks) {
            recorded.ancestorTasks = std::move(*doc->tasks);
        }
    }
    return recorded;
}

}  // namespace zelvo::conflicts
