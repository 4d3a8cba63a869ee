// The board's history: every version of the document that the store accepted, adopted or found
// at start-up, kept in one append-only file beside the data file ("tasks.json.history"), each
// version compressed with zstd against the one before it, thinned out by age.
//
// The file is a header and one record per version (record_codec.hpp gives the format byte for
// byte). A keyframe comes every keyframeEvery records (or sooner, once the deltas since the last
// one outweigh it), so reading a version decompresses at most that many bodies.
//
// The parts: record_codec (the format: header, checksums, byte order, zstd frames), task_scan
// (the tasks of a body and their hashes), retention (the age rules), history_file (open with
// recovery, append, read), compaction (thinning out through a durable replace), trash (the
// deleted tasks), version_index (the index in memory), and here the writer thread and its queue.
//
// A record is written whole with one write and flushed before it counts (and a new file's name
// before its first record does). A record whose flush failed is cut off and does not count, and
// the file is opened anew for the next one rather than trusted through the same descriptor. At
// open, a last record that ends past the end of the file, or fails its frames' checksum, or a
// tail of zeros, is a torn write and is cut off; any other bad record (a bad magic or checksum, a
// frame that does not decompress) is damage: the file is moved aside
// ("tasks.json.history.corrupt-YYYYMMDD-HHMMSS", "-2" after it when that is taken) and a new
// history begins. The data file is never touched here.
//
// Versions are numbered by the document's revision. A document that starts over below the last
// number recorded (a data file replaced by an older one, or started anew while zelvo was not
// running) gets the next number above it instead, so that every version has a number of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "history/retention.hpp"
#include "history/task_scan.hpp"
#include "sys/descriptor.hpp"

namespace zelvo {

// One task of a version as the history sees it: the raw JSON text of its "id" value (a string id
// keeps its quotes; empty for a task without one) and a hash of the task's compact JSON text.
struct TaskMark {
    std::string id;
    std::uint32_t hash = 0;
};

class History {
  public:
    using Clock = std::function<std::int64_t()>;  // Unix time in ns
    using LocalClock = std::function<std::tm()>;  // for the names of moved-aside files
    using Notify = std::function<void(const std::string&)>;

    struct Options {
        Clock clock;            // default: the wall clock
        LocalClock localClock;  // default: local time now
        Notify notify;          // default: "zelvo: " + line on standard error
        std::size_t keyframeEvery = 64;
        // Each record is flushed to the disk before it counts. Off only where a benchmark builds
        // a long history in a hurry.
        bool sync = true;
    };

    // What is listed of one version.
    struct Version {
        std::int64_t rev = 0;
        std::int64_t timeNs = 0;
        std::size_t tasks = 0;
        std::size_t bytes = 0;  // of the body
        // Against the version before it (by task id; changed: the task's text differs).
        std::size_t added = 0;
        std::size_t deleted = 0;
        std::size_t changed = 0;
        std::vector<TaskMark> marks;  // in document order; filled only when asked for
    };

    // A task of the trash: in some version of the last 90 days, not in the newest.
    struct Deleted {
        std::string task;        // its JSON text as last recorded
        std::int64_t deletedNs;  // time of the first version without it
        std::int64_t rev;        // the last version that had it
        std::string after;       // id text of the task before it there; empty: it was first
    };

    // Opens the history at `path` for the data file `dataPath` on the history's own writer
    // thread, which then records `current`, the document found at start-up, when the data file
    // exists and the history does not already end with those very bytes. Nothing is created
    // before the first version is recorded. Never fails: a history that cannot be opened is
    // reported once and tried again at the next record.
    static std::unique_ptr<History> open(std::string path, std::string dataPath,
                                         std::int64_t currentRev,
                                         std::shared_ptr<const std::string> current,
                                         Options options);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Records a version: queued for the writer thread, in order, never merged with another. The
    // store hands each version it took to its listener once its lock is released, so a later
    // save never waits under that lock for an earlier version to be written and flushed.
    // Returns at once unless queueLimit versions are waiting already; then it waits for the
    // writer to take one. A crash loses at most the versions still queued: they are in the data
    // file already, and the board found there is recorded at the next start. Not to be called
    // from a Notify.
    void record(std::int64_t rev, std::shared_ptr<const std::string> body);
    static constexpr std::size_t queueLimit = 4;
    // As record, and waits until the version is written and flushed: true when it is in the
    // history. For a version whose only other copy is about to go (a sync tool's conflict copy).
    bool recordAndWait(std::int64_t rev, std::shared_ptr<const std::string> body);

    // These wait until every queued version is recorded.
    std::vector<Version> versions(bool withMarks = false);  // oldest first
    std::optional<std::string> read(std::int64_t rev);      // the body, byte for byte
    std::vector<Deleted> deleted();                         // latest deletion first

    // Waits until the writer has nothing left to do (tests and the bench).
    void waitIdle();

    const std::string& path() const { return path_; }

    // Past this the oldest versions go, whatever their age.
    static std::uint64_t sizeCap(std::uint64_t dataBytes) {
        return 10 * dataBytes + (std::uint64_t{16} << 20);
    }

  private:
    struct Entry;        // version_index.hpp
    struct DiffCounter;  // version_index.hpp
    struct Job {
        std::int64_t rev;
        std::shared_ptr<const std::string> body;
        std::int64_t timeNs;                          // when the store took it
        std::shared_ptr<std::promise<bool>> written;  // told the outcome, when asked for
    };

    History(std::string path, std::string dataPath, Options options);
    void run(std::int64_t startRev, std::shared_ptr<const std::string> start);
    // The writer thread's work, with fileMu_ held.
    bool openFile(bool create);
    void resetFile(const std::string& why);
    bool append(const Job& job);
    void compactIfDue(bool atStart);
    bool compact(const std::vector<bool>& keep, std::uint64_t cap);
    std::optional<std::string> readLocked(std::size_t index);
    void measureChain();
    void reportFailure(const std::string& error);
    void reportSuccess();
    void waitDrained(std::unique_lock<std::mutex>& lock);
    std::uint32_t internId(std::string_view id);
    std::vector<Deleted> deletedLocked();

    const std::string path_;
    const std::string dataPath_;
    const Options options_;

    // Held by the writer while it writes and by readers while they read the file.
    std::mutex fileMu_;
    FileDescriptor fd_;
    std::uint64_t end_ = 0;            // where the next record goes
    std::uint64_t compactedSize_ = 0;  // the file's size after the last compaction (or open)
    std::shared_ptr<const std::string> lastBody_;  // the newest recorded body and summary
    std::string lastSummary_;
    std::size_t sinceKeyframe_ = 0;  // records after the newest keyframe
    std::uint64_t chainBytes_ = 0;   // and their size
    std::uint64_t keyframeBytes_ = 0;
    bool failing_ = false;
    bool directoryUnsynced_ = false;  // the file's name may not be on the device yet
    // A flush of fd_ failed: it still reads what the file holds, but the next record is written
    // through a descriptor opened anew, after the file is checked again.
    bool reopenBeforeAppend_ = false;
    // The version read last, from which the next one of its chain is decoded.
    std::size_t cursorAt_ = SIZE_MAX;
    std::string cursorBody_;
    std::string cursorSummary_;

    // Guards what follows; taken after fileMu_ when both are needed.
    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    bool busy_ = true;  // the writer is at work (it starts by opening the file)
    bool stopping_ = false;
    std::vector<Entry> entries_;  // oldest first
    // Every task id seen, numbered in order. A deque, because idIndex_'s keys view these strings
    // and must stay put as more arrive (a vector would move short strings' characters).
    std::deque<std::string> ids_;
    // Looked up by string_view, without making a string of each id.
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, std::uint32_t, IdHash, std::equal_to<>> idIndex_;
    // Texts of deleted tasks by (rev of the last version with them, id index), cut out of bodies
    // already decoded: the trash then reads each version at most once.
    std::map<std::pair<std::int64_t, std::uint32_t>, std::string> deletedTexts_;

    std::thread writer_;
};

}  // namespace zelvo
