// The history's index in memory, one entry per recorded version (internal to history/): where
// its record lies, what it holds, and how it differs from the version before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "history/history.hpp"

namespace zelvo {

struct History::Entry {
    std::int64_t rev = 0;
    std::int64_t timeNs = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;  // of the whole record
    bool keyframe = false;
    std::size_t bytes = 0;
    std::size_t added = 0;
    std::size_t deleted = 0;
    std::size_t changed = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> marks;  // interned id, hash
};

// Counts of a version against the one before it, by interned id.
struct History::DiffCounter {
    std::vector<std::uint32_t> hashOf;
    std::vector<std::uint32_t> stamp;
    std::uint32_t generation = 0;

    template <typename Marks>
    void count(const Marks* previous, const Marks& now, std::size_t idCount, std::size_t& added,
               std::size_t& deleted, std::size_t& changed) {
        added = deleted = changed = 0;
        if (previous == nullptr) {
            added = now.size();
            return;
        }
        hashOf.resize(idCount);
        stamp.resize(idCount, 0);
        // Two generations per call: one marks "in previous", the next "seen in now".
        generation += 2;
        const std::uint32_t inPrevious = generation - 1;
        const std::uint32_t seen = generation;
        for (const auto& [id, hash] : *previous) {
            stamp[id] = inPrevious;
            hashOf[id] = hash;
        }
        std::size_t matched = 0;
        for (const auto& [id, hash] : now) {
            if (stamp[id] == inPrevious) {
                ++matched;
                if (hashOf[id] != hash) {
                    ++changed;
                }
                stamp[id] = seen;
            } else if (stamp[id] != seen) {
                ++added;
            }
        }
        deleted = previous->size() - std::min(previous->size(), matched);
    }
};

}  // namespace zelvo
