#include "history/history_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <unordered_set>
#include <utility>

#include "history/history.hpp"
#include "history/record_codec.hpp"
#include "history/version_index.hpp"
#include "sys/error.hpp"
#include "sys/files.hpp"
#include "sys/paths.hpp"

namespace zelvo {

namespace history_file {

std::optional<mode_t> dataFileMode(const std::string& dataPath) {
    struct stat data {};
    if (::stat(dataPath.c_str(), &data) == 0) {
        return data.st_mode & 07777;
    }
    return std::nullopt;
}

sys::Written createHistoryFile(const std::string& path, const std::string& dataPath) {
    const std::optional<mode_t> mode = dataFileMode(dataPath);
    return sys::writeNewFile(path, codec::fileHeader(), {mode.value_or(0644), mode.has_value()},
                             sys::Keep::open);
}

}  // namespace history_file

using namespace codec;
using history_file::createHistoryFile;

namespace {

// A header whose writing did not finish, written again whole and flushed: 0 or the errno.
int writeHeaderAgain(int fd, const std::string& path) {
    if (::ftruncate(fd, 0) != 0) {
        return errno;
    }
    if (auto error = sys::writeAllAt(fd, fileHeader(), 0, path)) {
        return error->code;
    }
    if (auto error = sys::syncFile(fd, path)) {
        return error->code;
    }
    return 0;
}

// The file cut off after its last whole record at `end`, and flushed: 0 or the errno.
int cutAt(int fd, std::uint64_t end, const std::string& path) {
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0) {
        return errno;
    }
    if (auto error = sys::syncFile(fd, path)) {
        return error->code;
    }
    return 0;
}

}  // namespace

// Starts a new, empty history at path_ (whatever is there has been moved aside or is missing).
void History::resetFile(const std::string& why) {
    fd_ = FileDescriptor();
    end_ = 0;
    lastBody_.reset();
    lastSummary_.clear();
    sinceKeyframe_ = 0;
    chainBytes_ = 0;
    keyframeBytes_ = 0;
    cursorAt_ = SIZE_MAX;
    {
        const std::lock_guard lock(mu_);
        entries_.clear();
        deletedTexts_.clear();
    }
    if (!why.empty()) {
        options_.notify(why);
    }
}

// With fileMu_ held: opens the history, checks every record, cuts off a torn last one, and
// loads the index. A damaged file is moved aside and, with `create`, a new one begun (as when
// there is none). False when there is no usable file (the failure has been reported).
bool History::openFile(bool create) {
    resetFile("");
    FileDescriptor fd(::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    std::string why;
    if (!fd.valid()) {
        const int err = errno;
        if (err == ELOOP) {
            why = "a symbolic link";
        } else if (err != ENOENT) {
            reportFailure(sys::systemError("open", path_, err));
            return false;
        }
    }
    std::string data;
    if (fd.valid()) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            reportFailure(sys::systemError("stat", path_, errno));
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            why = "not a regular file";
            fd = FileDescriptor();
        } else {
            data.resize(static_cast<std::size_t>(st.st_size));
            if (auto error = sys::readExactlyAt(fd.get(), data.data(), data.size(), 0, path_)) {
                reportFailure(error->message);
                return false;
            }
        }
    }
    const std::string_view bytes = data;
    struct Scanned {
        RecordHeader header;
        std::uint64_t offset;
        std::vector<SummaryLine> lines;
    };
    std::vector<Scanned> records;
    // Decoded, kept until the index is built, which views them: a deque, so that they stay put.
    std::deque<std::string> summaries;
    std::uint64_t goodEnd = fileHeaderSize;
    bool headerTorn = false;
    if (fd.valid() && why.empty()) {
        const std::string header = fileHeader();
        if (bytes.size() < fileHeaderSize) {
            // The creation of the file did not finish: an empty history, unless it is something
            // else altogether.
            headerTorn = header.starts_with(bytes) ||
                         bytes.find_first_not_of('\0') == std::string_view::npos;
            if (!headerTorn) {
                why = "damaged (no history header)";
            }
        } else if (bytes.substr(0, 8) != fileMagic || get32(bytes.data() + 8) != formatVersion) {
            why = "damaged (no history header)";
        }
    }
    if (headerTorn) {
        if (const int err = writeHeaderAgain(fd.get(), path_); err != 0) {
            reportFailure(sys::systemError("write", path_, err));
            return false;
        }
        data = fileHeader();
    }
    if (fd.valid() && why.empty()) {
        std::string previousSummary;
        std::uint64_t at = fileHeaderSize;
        while (at < bytes.size()) {
            const std::string_view rest = bytes.substr(at);
            const auto header = parseHeader(rest);
            if (!header) {
                // A header cut short, or one never written: the tail of a write that did not
                // finish. Anything else is damage.
                const bool torn = rest.size() < recordHeaderSize ||
                                  rest.find_first_not_of('\0') == std::string_view::npos;
                if (!torn) {
                    why = "damaged (a bad record at byte " + std::to_string(at) + ")";
                }
                break;
            }
            if (header->recordSize() > rest.size()) {
                break;  // torn: the record runs past the end of the file
            }
            const std::string_view record = rest.substr(0, header->recordSize());
            const std::string_view frames = record.substr(recordHeaderSize);
            const bool last = header->recordSize() == rest.size();
            if (crc32(frames) != header->payloadCrc) {
                if (!last) {
                    why = "damaged (a bad record at byte " + std::to_string(at) + ")";
                }
                break;  // the last record: written in part before a crash
            }
            if (!header->keyframe() && records.empty()) {
                why = "damaged (the first record refers to a missing one)";
                break;
            }
            auto summary =
                decompressFrame(frames.substr(0, header->summaryFrame),
                                header->keyframe() ? "" : previousSummary, header->summarySize);
            std::optional<std::vector<SummaryLine>> lines;
            if (summary) {
                summaries.push_back(std::move(*summary));
                lines = parseSummary(summaries.back());
            }
            if (!lines) {
                why = "damaged (a record that does not decompress at byte " + std::to_string(at) +
                      ")";
                break;
            }
            previousSummary = summaries.back();
            records.push_back({*header, at, std::move(*lines)});
            at += header->recordSize();
            goodEnd = at;
        }
    }
    if (!why.empty()) {
        const sys::MovedAside aside = sys::moveAside(path_, options_.localClock());
        if (aside.error) {
            reportFailure("history " + path_ + " is " + why + " and " + aside.error->message);
            return false;
        }
        resetFile("기록 파일이 " + why + " 이라 " + baseNameOf(*aside.to) +
                  " 로 옮겨두고 새로 시작합니다");
        fd = FileDescriptor();
        data.clear();
        records.clear();
    }
    if (!fd.valid()) {
        if (!create) {
            return true;  // nothing yet: the first record creates it
        }
        sys::Written created = createHistoryFile(path_, dataPath_);
        if (created.error) {
            reportFailure(created.error->message);
            return false;
        }
        fd = std::move(created.fd);
        directoryUnsynced_ = true;  // flushed before the first record counts
        goodEnd = fileHeaderSize;
    } else if (goodEnd < bytes.size()) {
        // Cut off the torn tail, so that the next record follows the last whole one.
        if (const int err = cutAt(fd.get(), goodEnd, path_); err != 0) {
            reportFailure(sys::systemError("truncate", path_, err));
            return false;
        }
    }
    fd_ = std::move(fd);
    end_ = goodEnd;
    compactedSize_ = goodEnd;

    // The index, and the newest version decoded: the next record refers to it.
    DiffCounter counter;
    std::vector<Entry> entries;
    entries.reserve(records.size());
    {
        const std::lock_guard lock(mu_);
        for (const Scanned& r : records) {
            Entry e;
            e.rev = r.header.rev;
            e.timeNs = r.header.timeNs;
            e.offset = r.offset;
            e.size = r.header.recordSize();
            e.keyframe = r.header.keyframe();
            e.bytes = r.header.bodySize;
            e.marks.reserve(r.lines.size());
            for (const SummaryLine& line : r.lines) {
                e.marks.emplace_back(internId(line.id), line.hash);
            }
            counter.count(entries.empty() ? nullptr : &entries.back().marks, e.marks, ids_.size(),
                          e.added, e.deleted, e.changed);
            entries.push_back(std::move(e));
        }
        entries_ = std::move(entries);
    }
    if (!records.empty()) {
        auto body = readLocked(records.size() - 1);
        if (!body) {
            // CRCs matched but the body does not decompress: not to be built on.
            const sys::MovedAside aside = sys::moveAside(path_, options_.localClock());
            resetFile(aside.to ? "기록 파일이 damaged (a record that does not decompress) 이라 " +
                                     baseNameOf(*aside.to) + " 로 옮겨두고 새로 시작합니다"
                               : "");
            if (aside.error) {
                reportFailure("history " + path_ + " is damaged and " + aside.error->message);
                return false;
            }
            return openFile(create);
        }
        lastBody_ = std::make_shared<const std::string>(std::move(*body));
        lastSummary_ = summaries.back();
        const std::lock_guard lock(mu_);
        measureChain();
    }
    return true;
}

// With fileMu_ held: writes one version as the next record and adds it to the index.
bool History::append(const Job& job) {
    if (!job.body) {
        return false;
    }
    // A history removed while zelvo runs is begun again rather than written into the void.
    struct stat st {};
    if (fd_.valid() && (reopenBeforeAppend_ || ::fstat(fd_.get(), &st) != 0 || st.st_nlink == 0)) {
        fd_ = FileDescriptor();
    }
    reopenBeforeAppend_ = false;
    if (!fd_.valid() && !openFile(true)) {
        return false;
    }
    // A new name that has not reached the device yet: a record in the file would not survive
    // a crash either.
    if (directoryUnsynced_) {
        if (auto error = sys::syncDirectory(directoryOf(path_))) {
            reportFailure(error->message);
            return false;
        }
        directoryUnsynced_ = false;
    }
    std::int64_t rev = job.rev;
    std::int64_t previousRev = 0;
    {
        const std::lock_guard lock(mu_);
        if (!entries_.empty()) {
            previousRev = entries_.back().rev;
            if (rev <= previousRev && previousRev < INT64_MAX) {
                rev = previousRev + 1;
            }
        }
    }
    const std::string& body = *job.body;
    const auto tasks = scanTasks(body);
    const std::vector<TaskSpan> spans = tasks.value_or(std::vector<TaskSpan>{});
    std::vector<std::uint32_t> hashes;
    hashes.reserve(spans.size());
    for (const TaskSpan& t : spans) {
        hashes.push_back(taskHash(t.text));
    }
    std::string summary = makeSummary(spans, hashes);
    // A new chain when this one is long, or when its deltas together outweigh a whole version.
    const bool keyframe =
        !lastBody_ || sinceKeyframe_ + 1 >= options_.keyframeEvery || chainBytes_ > keyframeBytes_;
    std::optional<Content> previous;
    if (!keyframe) {
        previous = Content{lastSummary_, *lastBody_};
    }
    const std::int64_t now = job.timeNs;
    const auto record = encodeRecord(rev, now, {summary, body}, previous);
    if (!record) {
        reportFailure("compress a version for " + path_);
        return false;
    }
    if (auto error = sys::writeAllAt(fd_.get(), *record, end_, path_)) {
        if (::ftruncate(fd_.get(), static_cast<off_t>(end_)) != 0) {
            // The tail is left for the next write to overwrite, or the next open to cut off.
        }
        reportFailure(error->message);
        return false;
    }
    if (auto error = options_.sync ? sys::syncFileData(fd_.get(), path_) : std::nullopt) {
        static_cast<void>(::ftruncate(fd_.get(), static_cast<off_t>(end_)));
        // A failed flush is not tried again on this descriptor (see sys/files.hpp): the next
        // record opens the file anew, checks what it holds and writes from memory again. Until
        // then the descriptor still serves reads of the versions before.
        reopenBeforeAppend_ = true;
        reportFailure(error->message);
        return false;
    }

    Entry entry;
    entry.rev = rev;
    entry.timeNs = now;
    entry.offset = end_;
    entry.size = record->size();
    entry.keyframe = keyframe;
    entry.bytes = body.size();
    std::vector<std::uint32_t> goneIds;
    {
        const std::lock_guard lock(mu_);
        entry.marks.reserve(spans.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            entry.marks.emplace_back(internId(spans[i].id), hashes[i]);
        }
        DiffCounter counter;
        const auto* before = entries_.empty() ? nullptr : &entries_.back().marks;
        counter.count(before, entry.marks, ids_.size(), entry.added, entry.deleted, entry.changed);
        if (before != nullptr && entry.deleted > 0) {
            std::unordered_set<std::uint32_t> now;
            for (const auto& mark : entry.marks) {
                now.insert(mark.first);
            }
            for (const auto& mark : *before) {
                if (!now.count(mark.first)) {
                    goneIds.push_back(mark.first);
                }
            }
        }
        entries_.push_back(std::move(entry));
    }
    // The deleted tasks' texts, from the body still in memory: the trash then needs no decoding.
    if (!goneIds.empty() && lastBody_) {
        if (const auto before = scanTasks(*lastBody_)) {
            const std::lock_guard lock(mu_);
            const std::unordered_set<std::uint32_t> gone(goneIds.begin(), goneIds.end());
            for (const TaskSpan& t : *before) {
                const auto found = idIndex_.find(t.id);
                if (found != idIndex_.end() && gone.count(found->second)) {
                    deletedTexts_[{previousRev, found->second}] = std::string(t.text);
                }
            }
        }
    }
    end_ += record->size();
    lastBody_ = job.body;
    lastSummary_ = std::move(summary);
    sinceKeyframe_ = keyframe ? 0 : sinceKeyframe_ + 1;
    chainBytes_ = keyframe ? 0 : chainBytes_ + record->size();
    if (keyframe) {
        keyframeBytes_ = record->size();
    }
    return true;
}

// With fileMu_ held: the body of entries_[index], decoded from its chain's keyframe or from the
// version read last when that is on the way.
std::optional<std::string> History::readLocked(std::size_t index) {
    struct Step {
        std::uint64_t offset;
        std::uint64_t size;
    };
    std::vector<Step> steps;
    bool fromCursor = false;
    {
        const std::lock_guard lock(mu_);
        if (index >= entries_.size()) {
            return std::nullopt;
        }
        if (index + 1 == entries_.size() && lastBody_) {
            return *lastBody_;
        }
        if (index == cursorAt_) {
            return cursorBody_;
        }
        std::size_t first = index;
        while (first > 0 && !entries_[first].keyframe) {
            --first;
        }
        if (cursorAt_ != SIZE_MAX && cursorAt_ >= first && cursorAt_ < index) {
            first = cursorAt_ + 1;
            fromCursor = true;
        }
        for (std::size_t i = first; i <= index; ++i) {
            steps.push_back({entries_[i].offset, entries_[i].size});
        }
    }
    Decoded previous;
    if (fromCursor) {
        previous = {std::move(cursorSummary_), std::move(cursorBody_)};
    }
    cursorAt_ = SIZE_MAX;
    bool havePrevious = fromCursor;
    std::string record;
    for (const Step& step : steps) {
        record.resize(step.size);
        if (sys::readExactlyAt(fd_.get(), record.data(), record.size(), step.offset, path_)) {
            return std::nullopt;
        }
        auto decoded = decodeRecord(record, havePrevious ? &previous : nullptr);
        if (!decoded) {
            return std::nullopt;
        }
        previous = std::move(*decoded);
        havePrevious = true;
    }
    cursorAt_ = index;
    cursorSummary_ = std::move(previous.summary);
    cursorBody_ = previous.body;
    return std::move(previous.body);
}

}  // namespace zelvo
