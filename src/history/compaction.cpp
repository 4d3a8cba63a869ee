// Compaction: the history thinned out by the age rules and kept under its size cap, by writing
// the kept versions into a new file that a durable replace puts in place of the old one.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "history/history.hpp"
#include "history/history_file.hpp"
#include "history/record_codec.hpp"
#include "history/retention.hpp"
#include "history/version_index.hpp"
#include "sys/files.hpp"

namespace zelvo {

using namespace codec;

// With fileMu_ held: thins the history out by age and size when it has grown enough since the
// last time (or at start-up), by writing the kept versions anew.
void History::compactIfDue(bool atStart) {
    if (!fd_.valid() || !lastBody_) {
        return;
    }
    const std::uint64_t cap = sizeCap(lastBody_->size());
    const bool grown = end_ >= 2 * compactedSize_ && end_ - compactedSize_ >= (1u << 20);
    if (!atStart && !grown && end_ <= cap) {
        return;
    }
    std::vector<std::int64_t> times;
    {
        const std::lock_guard lock(mu_);
        times.reserve(entries_.size());
        for (const Entry& e : entries_) {
            times.push_back(e.timeNs);
        }
    }
    const std::vector<bool> keep = retainedByAge(times, options_.clock());
    const bool dropsAny = std::find(keep.begin(), keep.end(), false) != keep.end();
    if ((dropsAny || end_ > cap) && !compact(keep, cap)) {
        reportFailure("compact " + path_);
    }
    // Tried again only after as much growth once more.
    compactedSize_ = end_;
}

// With fileMu_ held: writes the versions marked in `keep` into a new file (each against the one
// kept before it, or as it stands where that is unchanged), drops the oldest while the whole
// is over `cap`, and puts the new file in place of the old one.
bool History::compact(const std::vector<bool>& keep, std::uint64_t cap) {
    std::vector<Entry> old;
    {
        const std::lock_guard lock(mu_);
        old = entries_;
    }
    const std::size_t n = old.size();
    if (keep.size() != n || n == 0) {
        return false;
    }
    // Decodes old[i] along its chain, reusing the one decoded last.
    std::size_t at = SIZE_MAX;
    Decoded current;
    const auto decodeOld = [&](std::size_t i) -> const Decoded* {
        std::size_t first = i;
        while (first > 0 && !old[first].keyframe) {
            --first;
        }
        if (at != SIZE_MAX && at >= first && at <= i) {
            first = at + 1;
        }
        std::string record;
        for (std::size_t j = first; j <= i; ++j) {
            record.resize(old[j].size);
            if (sys::readExactlyAt(fd_.get(), record.data(), record.size(), old[j].offset, path_)) {
                return nullptr;
            }
            auto decoded = decodeRecord(record, j == first && at != first - 1 ? nullptr : &current);
            if (!decoded) {
                at = SIZE_MAX;
                return nullptr;
            }
            current = std::move(*decoded);
            at = j;
        }
        return &current;
    };

    std::vector<std::string> records;
    std::vector<std::size_t> from;  // the old index of each new record
    std::vector<bool> keyframes;
    std::size_t chain = 0;  // records in the new chain so far
    std::optional<std::size_t> previousKept;
    for (std::size_t i = 0; i < n; ++i) {
        if (!keep[i]) {
            continue;
        }
        const bool unchanged = old[i].keyframe || (previousKept && *previousKept + 1 == i);
        if (unchanged) {
            std::string record(old[i].size, '\0');
            if (sys::readExactlyAt(fd_.get(), record.data(), record.size(), old[i].offset, path_)) {
                return false;
            }
            records.push_back(std::move(record));
            keyframes.push_back(old[i].keyframe);
            chain = old[i].keyframe ? 1 : chain + 1;
        } else {
            // Its old predecessor goes: it is written again against the one kept before it,
            // or whole when its chain would grow too long with the records that follow it.
            std::size_t run = 0;
            for (std::size_t j = i + 1; j < n && keep[j] && !old[j].keyframe; ++j) {
                ++run;
            }
            const bool asKeyframe = !previousKept || chain + 1 + run > options_.keyframeEvery;
            Decoded before;
            if (!asKeyframe) {
                const Decoded* d = decodeOld(*previousKept);
                if (d == nullptr) {
                    return false;
                }
                before = *d;
            }
            const Decoded* d = decodeOld(i);
            if (d == nullptr) {
                return false;
            }
            auto record = encodeRecord(old[i].rev, old[i].timeNs, viewOf(*d),
                                       asKeyframe ? std::nullopt : std::optional(viewOf(before)));
            if (!record) {
                return false;
            }
            records.push_back(std::move(*record));
            keyframes.push_back(asKeyframe);
            chain = asKeyframe ? 1 : chain + 1;
        }
        from.push_back(i);
        previousKept = i;
    }

    // The size cap: the oldest go until the rest, begun with a keyframe, fits.
    std::uint64_t total = fileHeaderSize;
    for (const std::string& r : records) {
        total += r.size();
    }
    std::size_t drop = 0;
    if (total > cap) {
        Decoded running;
        for (std::size_t k = 0; k + 1 < records.size(); ++k) {
            auto decoded = decodeRecord(records[k], k == 0 || keyframes[k] ? nullptr : &running);
            if (!decoded) {
                return false;
            }
            running = std::move(*decoded);
            total -= records[k].size();
            drop = k + 1;
            // The new first record must stand alone.
            auto decodedNext = decodeRecord(records[k + 1], keyframes[k + 1] ? nullptr : &running);
            if (!decodedNext) {
                return false;
            }
            std::optional<std::string> whole =
                keyframes[k + 1] ? std::optional<std::string>(records[k + 1])
                                 : encodeRecord(old[from[k + 1]].rev, old[from[k + 1]].timeNs,
                                                viewOf(*decodedNext), std::nullopt);
            if (!whole) {
                return false;
            }
            if (total - records[k + 1].size() + whole->size() <= cap || k + 2 == records.size()) {
                total = total - records[k + 1].size() + whole->size();
                records[k + 1] = std::move(*whole);
                keyframes[k + 1] = true;
                break;
            }
        }
    }

    std::string content = fileHeader();
    content.reserve(total);
    std::vector<Entry> entries;
    for (std::size_t k = drop; k < records.size(); ++k) {
        Entry e = std::move(old[from[k]]);
        e.offset = content.size();
        e.size = records[k].size();
        e.keyframe = keyframes[k];
        content += records[k];
        entries.push_back(std::move(e));
    }
    const std::optional<mode_t> mode = history_file::dataFileMode(dataPath_);
    sys::Replaced replaced = sys::replaceFile(
        path_, path_ + ".tmp", content, {mode.value_or(0644), mode.has_value()}, sys::Keep::open);
    if (!replaced.renamed) {
        return false;
    }
    // In place even when its directory could not be flushed: the old file is gone from the
    // name. Until the flush works, a crash may bring the old file back, which holds every
    // version the new one does; the next record tries the flush again first.
    directoryUnsynced_ = replaced.error.has_value();
    fd_ = std::move(replaced.fd);
    end_ = content.size();
    cursorAt_ = SIZE_MAX;
    const std::lock_guard lock(mu_);
    DiffCounter counter;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        Entry& e = entries[k];
        counter.count(k == 0 ? nullptr : &entries[k - 1].marks, e.marks, ids_.size(), e.added,
                      e.deleted, e.changed);
    }
    std::unordered_set<std::int64_t> revs;
    for (const Entry& e : entries) {
        revs.insert(e.rev);
    }
    std::erase_if(deletedTexts_,
                  [&revs](const auto& item) { return !revs.count(item.first.first); });
    entries_ = std::move(entries);
    return true;
}

}  // namespace zelvo
