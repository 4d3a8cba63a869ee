// The trash: the tasks that some version of the last 90 days had and the newest does not, with
// their texts as last recorded, read from the bodies already decoded where possible.
#include <algorithm>
#include <utility>

#include "history/history.hpp"
#include "history/task_scan.hpp"
#include "history/version_index.hpp"

namespace zelvo {

namespace {

constexpr std::int64_t trashAgeNs = std::int64_t{90} * 24 * 3'600'000'000'000;

}  // namespace

std::vector<History::Deleted> History::deleted() {
    {
        std::unique_lock lock(mu_);
        waitDrained(lock);
    }
    const std::lock_guard fileLock(fileMu_);
    return deletedLocked();
}

// With fileMu_ held.
std::vector<History::Deleted> History::deletedLocked() {
    struct Item {
        std::uint32_t id;
        std::size_t index;  // of the last version with it
        std::optional<std::uint32_t> after;
    };
    std::vector<Item> items;
    std::vector<std::size_t> toRead;
    {
        const std::lock_guard lock(mu_);
        if (entries_.size() < 2) {
            return {};
        }
        const std::int64_t cutoff = options_.clock() - trashAgeNs;
        // 0: unseen; 1: in the newest version; 2: already listed.
        std::vector<std::uint8_t> state(ids_.size(), 0);
        for (const auto& mark : entries_.back().marks) {
            state[mark.first] = 1;
        }
        const auto noId = idIndex_.find("");
        if (noId != idIndex_.end()) {
            state[noId->second] = 1;  // tasks without an id cannot be told apart
        }
        for (std::size_t i = entries_.size() - 1; i-- > 0 && entries_[i].timeNs >= cutoff;) {
            const auto& marks = entries_[i].marks;
            bool needsRead = false;
            for (std::size_t k = 0; k < marks.size(); ++k) {
                const std::uint32_t id = marks[k].first;
                if (state[id] != 0) {
                    continue;
                }
                state[id] = 2;
                items.push_back({id, i, k == 0 ? std::nullopt : std::optional(marks[k - 1].first)});
                if (!deletedTexts_.count({entries_[i].rev, id})) {
                    needsRead = true;
                }
            }
            if (needsRead) {
                toRead.push_back(i);
            }
        }
    }
    // Oldest first, so that versions of one chain are decoded one after the other.
    std::sort(toRead.begin(), toRead.end());
    for (const std::size_t index : toRead) {
        const auto body = readLocked(index);
        if (!body) {
            continue;
        }
        const auto tasks = scanTasks(*body);
        if (!tasks) {
            continue;
        }
        const std::lock_guard lock(mu_);
        for (const TaskSpan& t : *tasks) {
            const auto found = idIndex_.find(t.id);
            if (found != idIndex_.end()) {
                deletedTexts_.try_emplace(std::pair(entries_[index].rev, found->second),
                                          std::string(t.text));
            }
        }
    }
    std::vector<Deleted> out;
    const std::lock_guard lock(mu_);
    out.reserve(items.size());
    for (const Item& item : items) {
        const auto text = deletedTexts_.find({entries_[item.index].rev, item.id});
        if (text == deletedTexts_.end()) {
            continue;  // its version could not be read: nothing to bring back
        }
        out.push_back({text->second, entries_[item.index + 1].timeNs, entries_[item.index].rev,
                       item.after ? ids_[*item.after] : std::string()});
    }
    return out;
}

}  // namespace zelvo
