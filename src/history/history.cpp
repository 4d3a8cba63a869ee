/*
 * Runs the history's single writer thread and the queue that feeds it. Callers push jobs under
 * mu_; the thread handles the front one with fileMu_ held and pops it only afterwards, so an empty
 * queue with busy_ false means nothing is pending. Readers wait for that state before they use the
 * index or the file. The condition variable changed_ carries every signal: a job queued, a job
 * finished, a stop.
 */
#include "history/history.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "history/version_index.hpp"
#include "sys/wall_clock.hpp"

namespace zelvo {

namespace {

void printLine(const std::string& line) {
    const std::string text = "zelvo: " + line + "\n";
    // One write for the whole line; a failure is dropped, as there is nowhere left to report it.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

History::History(std::string path, std::string dataPath, Options options)
    : path_(std::move(path)), dataPath_(std::move(dataPath)), options_(std::move(options)) {}

std::unique_ptr<History> History::open(std::string path, std::string dataPath,
                                       std::int64_t currentRev,
                                       std::shared_ptr<const std::string> current,
                                       Options options) {
    // Defaults go in before options_ becomes const, so the other methods call these without
    // testing for an empty function.
    if (!options.clock) {
        options.clock = wallNowNs;
    }
    if (!options.localClock) {
        options.localClock = sys::localNow;
    }
    if (!options.notify) {
        options.notify = printLine;
    }
    // With 1, append's test sinceKeyframe_ + 1 >= keyframeEvery holds for every record, so each is
    // a keyframe. With 64, a chain is a keyframe and at most 63 deltas.
    options.keyframeEvery = std::max<std::size_t>(options.keyframeEvery, 1);
    std::unique_ptr<History> history(
        new History(std::move(path), std::move(dataPath), std::move(options)));
    // The raw pointer stays good when the unique_ptr is moved, and the destructor joins the thread
    // before any member goes.
    History* self = history.get();
    history->writer_ = std::thread(
        [self, currentRev, current = std::move(current)] { self->run(currentRev, current); });
    return history;
}

History::~History() {
    {
        const std::lock_guard lock(mu_);
        // Set under mu_, or the writer could test its condition, miss the notify and sleep on
        // while join waits. Jobs already queued are still handled, since run returns only on an
        // empty queue.
        stopping_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
    }
}

// Tells only the first failure of a streak: ten failed saves in a row give one line, until a
// written record clears failing_.
void History::reportFailure(const std::string& error) {
    if (!failing_) {
        failing_ = true;
        options_.notify("기록을 남기지 못했습니다 (저장은 되었습니다): " + error);
    }
}

void History::reportSuccess() {
    failing_ = false;
}

void History::run(std::int64_t startRev, std::shared_ptr<const std::string> start) {
    // The writer works after the replies; on a busy machine the requests go first.
    static_cast<void>(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5));
    {
        const std::lock_guard fileLock(fileMu_);
        // Without a descriptor, append calls openFile(true), so a failed start is tried again at
        // the next record.
        if (!openFile(false)) {
            fd_ = FileDescriptor();
        }
        // No data file: nothing was found, and nothing is written before the first save.
        struct stat st {};
        const bool found = ::stat(dataPath_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        const bool same = lastBody_ && start && *lastBody_ == *start;
        if (found && start && !same) {
            // append renumbers when needed: with 12 as the last recorded revision, a startRev of 3
            // is stored as 13.
            if (append({startRev, start, options_.clock(), nullptr})) {
                reportSuccess();
            }
        }
        compactIfDue(true);
    }
    std::unique_lock lock(mu_);
    bool warmed = false;
    for (;;) {
        // busy_ starts true, so readers also wait for the file to be opened and indexed.
        busy_ = !queue_.empty();
        changed_.notify_all();
        if (!warmed && queue_.empty() && !stopping_) {
            // Once idle, the trash's texts are read, so that its first listing is quick. The
            // listing of versions need not wait for it.
            warmed = true;
            // mu_ must be released first, because fileMu_ comes before it in the lock order.
            lock.unlock();
            {
                const std::lock_guard fileLock(fileMu_);
                static_cast<void>(deletedLocked());
            }
            lock.lock();
            continue;
        }
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // stopping, with nothing left
        }
        busy_ = true;
        // The emptied job keeps its place in the queue while it is written, so it still counts
        // towards queueLimit: one in work and three waiting fill it.
        Job job = std::move(queue_.front());
        lock.unlock();
        {
            const std::lock_guard fileLock(fileMu_);
            const bool written = append(job);
            if (job.written) {
                // Told before any compaction, which the waiting caller need not sit through.
                job.written->set_value(written);
            }
            if (written) {
                reportSuccess();
                compactIfDue(false);
            }
        }
        lock.lock();
        queue_.pop_front();
    }
}

void History::record(std::int64_t rev, std::shared_ptr<const std::string> body) {
    std::unique_lock lock(mu_);
    // Taken at once while the writer keeps up. A writer far behind holds its caller back: the
    // bodies waiting are the board's size each, and a crash loses only those (the data file
    // holds the newest, which the next start records).
    changed_.wait(lock, [this] { return queue_.size() < queueLimit || stopping_; });
    // The time is taken here, so a backlog in the writer does not shift it.
    queue_.push_back({rev, std::move(body), options_.clock(), nullptr});
    changed_.notify_all();
}

bool History::recordAndWait(std::int64_t rev, std::shared_ptr<const std::string> body) {
    auto written = std::make_shared<std::promise<bool>>();
    std::future<bool> outcome = written->get_future();
    {
        std::unique_lock lock(mu_);
        // Waits for an empty queue, not just for room, so nothing is ahead of this version.
        changed_.wait(lock, [this] { return queue_.empty() || stopping_; });
        if (stopping_) {
            return false;
        }
        queue_.push_back({rev, std::move(body), options_.clock(), written});
    }
    changed_.notify_all();
    return outcome.get();
}

void History::waitDrained(std::unique_lock<std::mutex>& lock) {
    // Both tests count: busy_ is still false between a push and the writer waking. A stop ends the
    // wait with work possibly left.
    changed_.wait(lock, [this] { return (queue_.empty() && !busy_) || stopping_; });
}

void History::waitIdle() {
    std::unique_lock lock(mu_);
    waitDrained(lock);
}

std::vector<History::Version> History::versions(bool withMarks) {
    std::unique_lock lock(mu_);
    waitDrained(lock);
    std::vector<Version> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) {
        Version v{e.rev, e.timeNs, e.marks.size(), e.bytes, e.added, e.deleted, e.changed, {}};
        if (withMarks) {
            v.marks.reserve(e.marks.size());
            for (const auto& [id, hash] : e.marks) {
                v.marks.push_back({ids_[id], hash});
            }
        }
        out.push_back(std::move(v));
    }
    return out;
}

std::optional<std::string> History::read(std::int64_t rev) {
    std::size_t index = 0;
    {
        std::unique_lock lock(mu_);
        waitDrained(lock);
        // The binary search relies on append keeping revisions strictly rising. With 3, 5 and 9
        // stored, asking for 6 lands on 9 and gives nullopt.
        const auto it = std::lower_bound(entries_.begin(), entries_.end(), rev,
                                         [](const Entry& e, std::int64_t r) { return e.rev < r; });
        if (it == entries_.end() || it->rev != rev) {
            return std::nullopt;
        }
        index = static_cast<std::size_t>(it - entries_.begin());
    }
    const std::lock_guard fileLock(fileMu_);
    {
        // A compaction may have moved it in the meantime.
        const std::lock_guard lock(mu_);
        // If revisions 1 to 5 lose 2, revision 4 moves from index 3 to 2, and index 3 now holds 5;
        // hence the second search.
        if (index >= entries_.size() || entries_[index].rev != rev) {
            const auto it =
                std::lower_bound(entries_.begin(), entries_.end(), rev,
                                 [](const Entry& e, std::int64_t r) { return e.rev < r; });
            if (it == entries_.end() || it->rev != rev) {
                return std::nullopt;
            }
            index = static_cast<std::size_t>(it - entries_.begin());
        }
    }
    // mu_ is free again here because readLocked takes it itself; fileMu_ stays held, so the writer
    // cannot move the entry.
    return readLocked(index);
}

}  // namespace zelvo
