// The board's history: every version of the document that the store accepted, adopted or found
// at start-up, kept in one append-only file beside the data file ("tasks.json.history"), each
// version compressed with zstd against the one before it, thinned out by age.
//
// File format (all integers little-endian):
//   file header  16 bytes: "ZELVOHST", u32 format (1), u32 0.
//   record       48-byte header, then the summary frame, then the body frame:
//                  u32 "ZVR1" magic, u32 flags (bit 0: keyframe),
//                  i64 rev, i64 time (Unix ns, UTC wall clock),
//                  u32 body size, u32 summary size (both uncompressed),
//                  u32 summary frame size, u32 body frame size,
//                  u32 CRC-32 of both frames, u32 CRC-32 of the 44 header bytes before it.
//   The body is the document exactly as the store held it. The summary lists its tasks, one line
//   each: 8 hex digits of the task text's hash (taskHash), a space, the raw JSON text of its
//   "id", "\n".
//   Both are zstd frames with content checksums; in a keyframe they stand alone, otherwise each
//   is compressed with the previous record's body (or summary) as its prefix. A keyframe comes
//   every keyframeEvery records (or sooner, once the deltas since the last one outweigh it), so
//   reading a version decompresses at most that many bodies.
//
// A record is written whole with one write and flushed before it counts. At open, a last record
// that ends past the end of the file, or fails its frames' checksum, or a tail of zeros, is a
// torn write and is cut off; any other bad record (a bad magic or checksum, a frame that does not
// decompress) is damage: the file is moved aside ("tasks.json.history.corrupt-YYYYMMDD-HHMMSS") and
// a new history begins. The data file is never touched here.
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

#include "sys/descriptor.hpp"

namespace zelvo {

// One task of a version as the history sees it: the raw JSON text of its "id" value (a string id
// keeps its quotes; empty for a task without one) and a hash of the task's compact JSON text.
struct TaskMark {
    std::string id;
    std::uint32_t hash = 0;
};

// A task of a document: its id text and its whole JSON text, both views into the body.
struct TaskSpan {
    std::string_view id;
    std::string_view text;
};

// The tasks of a document body ({"rev":N,"tasks":[...]}, whitespace allowed), in order; nullopt
// when the body is not such a document or its tasks are not an array.
std::optional<std::vector<TaskSpan>> scanTasks(std::string_view body);

// A short hash of a task's text: equal texts, equal hashes; different ones differ but for a chance
// of one in four billion.
std::uint32_t taskHash(std::string_view taskText);

// Which of the versions at `timesNs` (oldest first) the age rules keep at `nowNs`: all of the last
// 24 hours, the last of each hour for 7 days, the last of each day for 90 days, the last of each
// week after that (UTC hours, days, and weeks from Monday). The newest is always kept.
std::vector<bool> retainedByAge(const std::vector<std::int64_t>& timesNs, std::int64_t nowNs);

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

    // Records a version: queued for the writer thread, in order, never merged with another.
    // Returns at once unless queueLimit versions are waiting already; then it waits for the
    // writer to take one. Not to be called from a Notify.
    void record(std::int64_t rev, std::shared_ptr<const std::string> body);
    static constexpr std::size_t queueLimit = 4;
    // As record, and waits until the version is written and flushed: true when it is in the
    // history. For a version whose only other copy is about to go (a sync tool's conflict copy).
    bool recordAndWait(std::int64_t rev, std::shared_ptr<const std::string> body);

    // These wait until every queued version is recorded.
    std::vector<Version> versions(bool withMarks = false);  // oldest first
    std::optional<std::string> read(std::int64_t rev);      // the body, byte for byte
    std::vector<Deleted> deleted();                         // latest deletion first

    // The history listing of the API, newest first, and the trash, as JSON texts.
    std::string versionsJson();
    std::string deletedJson();

    // Waits until the writer has nothing left to do (tests and the bench).
    void waitIdle();

    const std::string& path() const { return path_; }

    // Past this the oldest versions go, whatever their age.
    static std::uint64_t sizeCap(std::uint64_t dataBytes) {
        return 10 * dataBytes + (std::uint64_t{16} << 20);
    }

  private:
    struct Entry;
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
