// The task document store: one {rev, tasks} document in memory, kept in one JSON data file that
// is only ever replaced whole (temporary file, flush, rename), with a once-per-process backup and
// quarantine of a file that cannot be read as a document. Changes that other programs make to
// the file are noticed and adopted before anything is written over them: a save always looks
// (one stat), a read looks only when the file watch saw something happen (or, where the file
// cannot be watched, every time).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "storage/conflicts.hpp"
#include "storage/file_watch.hpp"
#include "sys/descriptor.hpp"
#include "sys/wall_clock.hpp"

namespace zelvo {

class Store {
  public:
    // A revision that merged conflict copies of the data file into the board: what the pages
    // are told while it is the current one, so that they can say so and offer to go back.
    struct MergeNote {
        std::int64_t rev = 0;     // the merged revision
        std::int64_t before = 0;  // the revision just before the merge
        std::size_t added = 0;    // tasks the merge brought that the board did not have
        std::size_t changed = 0;  // tasks of the board whose text the merge changed
        std::size_t deleted = 0;  // tasks of the board that the merge left out
    };

    // One immutable revision of the document. `body` is its written form,
    // {"rev":N,"tasks":...} followed by a line feed, shared and never changed in place.
    struct Snapshot {
        std::int64_t rev = 0;
        std::shared_ptr<const std::string> body;
        std::shared_ptr<const MergeNote> merged;  // set when this revision is a merge result
        // Which state of the data file it came from (read or written): with rev, it tells this
        // board from another one under the same number, such as a file replaced by an older
        // one while no zelvo ran. 0 for the board of a missing file.
        std::uint64_t origin = 0;
        std::string_view tasks() const;  // the compacted tasks text inside body
    };

    struct PutResult {
        Snapshot doc;  // the new document if accepted, else the current one
        bool accepted = false;
        std::optional<std::string> error;  // a failed save; doc is then the current one
        // The data file that an accepted save replaced, still open. Giving back the blocks of a
        // big file takes the file system milliseconds; they go when this is dropped, so a
        // caller can answer first.
        FileDescriptor replaced;
    };

    // newStore's three outcomes: store alone (loaded or missing file); store and error (corrupt
    // file moved aside, `error` is the notice); no store and error (the file cannot be read).
    struct Opened {
        std::unique_ptr<Store> store;
        std::optional<std::string> error;
    };

    using LocalClock = std::function<std::tm()>;  // for the names of moved-aside files

    // Where the store reports what it did with outside changes, one line each, while serving.
    using Notify = std::function<void(const std::string&)>;
    static void printWarning(const std::string& line);  // "zelvo: " + line on standard error

    // `path` is where the file really lives (symlinks resolved): the temporary file, the backup
    // and the rename all happen beside it.
    static Opened newStore(std::string path, const LocalClock& clock = sys::localNow,
                           Notify notify = printWarning);

    // The current document, after adopting a change that another program made to the file.
    // Never waits for a save: while one is under way, the board as it stood before it is
    // answered, and the next read looks at the file.
    Snapshot get();
    PutResult put(std::int64_t rev, std::string_view tasks);
    // As put, for tasks text already in the form json::appendCompact writes (what a decoded
    // json::Document holds): it is framed as it stands, without a second pass over it. Text that
    // is not such a form is a caller's error and would be stored as given.
    PutResult putCompact(std::int64_t rev, std::string_view compactTasks);

    // Merges the conflict copies that sync tools left beside the data file (see conflicts.hpp).
    // get and put do so by themselves whenever the directory changed; this is for start-up.
    void mergeConflictCopies();
    // Where a merge finds what the history knows of a copy (`copy`) and of the current body.
    // Without it the copy's ancestor is the empty list. Set before serving begins.
    using LookUpHistory = std::function<conflicts::Recorded(const conflicts::Board& copy,
                                                            const std::string& currentBody)>;
    void lookUpHistoryWith(LookUpHistory lookUp);

    const std::string& path() const { return path_; }

    // Told of every document the store takes, in order: an accepted save once the data file
    // holds it, and an adopted outside change. Called after the store's lock is released (a
    // merge of conflict copies excepted, which has its versions recorded before the copy goes),
    // from the thread whose request took the version, before that request is answered. Set
    // before serving begins.
    using Listener = std::function<void(const Snapshot&)>;
    void onNewVersion(Listener listener);

    // Starts watching the data file, so that a read looks at it only after something happened
    // to it. The caller drives the watch: FileWatch::readEvents() each time its descriptor is
    // readable, for as long as the store serves. Called once, before serving. Null where
    // inotify is not to be had; reads then keep looking every time.
    FileWatch* watchFile();

    // What tells one state of the data file from another: a rewrite in place changes the size
    // or the modification time, a replacement the inode.
    struct FileStamp {
        bool present = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    };

    // A changed file that reads as no board yet is left alone for this long: its writer may
    // still be in the middle of it.
    static constexpr std::int64_t settleNs = 2'000'000'000;
    // A directory changed this recently may change again without its stamp showing it.
    static constexpr std::int64_t racyDirectoryNs = 100'000'000;

  private:
    struct OnDisk {
        bool present = false;
        unsigned mode = 0;  // permission bits of the data file when present
    };

    // What a read takes without the lock: the document and what the file and its directory
    // looked like when it was published.
    struct Published {
        Snapshot doc;
        FileStamp seen;
        std::optional<FileStamp> dirSeen;
        // Copies left alone are looked at on every read: one rewritten in place may leave both
        // stamps as they were.
        bool copiesLeftAlone = false;
    };
    class Turn;

    Store(std::string path, LocalClock clock, Notify notify);
    Snapshot lookAgain(const Turn& turn);
    void publish();
    void handOver(std::uint64_t upTo);
    PutResult putWith(std::int64_t rev, std::string_view tasks, bool compacted);
    std::optional<std::string> catchUp(OnDisk& onDisk);
    void distrustStampAfterWrite();
    std::optional<std::string> adopt(const FileStamp& stamp);
    bool makeBackup(unsigned mode);
    struct CopyOutcome {
        bool merged = false;
        bool tryLater = false;
        std::int64_t before = 0;  // when merged: the number of the version the merge started from
    };
    void lookForConflictCopies();
    bool leftAloneChanged() const;
    CopyOutcome mergeConflictCopy(const std::string& copy, const OnDisk& onDisk);
    void nameCopyOnce(const std::string& copy, const std::string& line);
    void recordVersion(const Snapshot& version);
    std::optional<std::string> save(std::int64_t rev, std::string_view tasks, bool compacted,
                                    const OnDisk& onDisk, Snapshot& out, FileDescriptor& replaced);

    mutable std::mutex mu_;
    // The document as readers take it, replaced whole under mu_. Its own lock is held only to
    // copy or swap the pointer, never across any other work.
    std::mutex publishedMu_;
    std::shared_ptr<const Published> published_;
    std::shared_ptr<const Published> published();
    // Versions for the listener, in the order the store took them, waiting for the thread that
    // took each to hand it over once mu_ is released.
    std::mutex outMu_;
    std::condition_variable outHanded_;
    std::deque<Snapshot> outbox_;
    std::uint64_t queued_ = 0;      // versions put in the outbox so far
    std::uint64_t handed_ = 0;      // of those, handed to the listener
    bool handing_ = false;          // a thread is in the listener
    std::uint64_t lastQueued_ = 0;  // queued_ as of the latest version, read under mu_
    const std::string path_;
    const LocalClock clock_;
    const Notify notify_;
    Listener listener_;
    Snapshot doc_;
    bool backedUp_ = false;
    FileStamp seen_;  // the file as the store last read or wrote it; not present: no file
    // The data file's mode when last seen: a file written again after it vanished or was moved
    // aside keeps it.
    std::optional<unsigned> knownMode_;
    // A changed file that is not a board and could not be moved aside: not written over.
    std::optional<std::pair<FileStamp, std::string>> refused_;
    // Says when a read has to look at the file; null until watchFile(), and where inotify is
    // not to be had.
    std::unique_ptr<FileWatch> watch_;
    // The data file's directory as last searched for conflict copies; nullopt: search again.
    std::optional<FileStamp> dirSeen_;
    // Copies that do not read as a board, as they were then: not read again until they change.
    std::map<std::string, FileStamp> leftAlone_;
    std::set<std::string> namedCopies_;  // copies already named on the console in this run
    LookUpHistory lookUpHistory_;
};

}  // namespace zelvo
