#include "storage/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <utility>

#include "document/written_form.hpp"
#include "json/json.hpp"
#include "storage/conflicts.hpp"
#include "sys/descriptor.hpp"
#include "sys/error.hpp"
#include "sys/files.hpp"
#include "sys/paths.hpp"
#include "sys/wall_clock.hpp"

namespace zelvo {

namespace {

Store::FileStamp stampOf(const struct stat& st) {
    return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The file is not there: nothing to adopt, and the next save creates it.
bool isMissing(int err) {
    return err == ENOENT || err == ENOTDIR;
}

// The permission bits of a file looked at.
unsigned modeOf(const struct stat& st) {
    return static_cast<unsigned>(st.st_mode & 07777);
}

// 0 or the errno of stat.
int statPath(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

std::string corruptNotice(const std::string& quarantined) {
    return "데이터 파일이 손상되어 " + baseNameOf(quarantined) + " 로 옮겨두고 새로 시작합니다";
}

// A file state as one number, for telling boards apart (see Snapshot::origin).
std::uint64_t originOf(const Store::FileStamp& stamp) {
    if (!stamp.present) {
        return 0;
    }
    std::uint64_t h = 0x9e3779b97f4a7c15;
    for (const std::uint64_t part :
         {stamp.device, stamp.inode, static_cast<std::uint64_t>(stamp.size),
          static_cast<std::uint64_t>(stamp.mtimeNs)}) {
        h ^= part + 0x9e3779b97f4a7c15 + (h << 6) + (h >> 2);
        h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9;
        h = (h ^ (h >> 27)) * 0x94d049bb133111eb;
        h ^= h >> 31;
    }
    return h == 0 ? 1 : h;
}

Store::Snapshot makeSnapshot(std::int64_t rev, std::string body, std::uint64_t origin) {
    return {rev, std::make_shared<const std::string>(std::move(body)), nullptr, origin};
}

// The stamp of the directory that holds `path`; not present when it cannot be looked at.
Store::FileStamp directoryStamp(const std::string& path) {
    struct stat st {};
    return statPath(directoryOf(path), st) == 0 ? stampOf(st) : Store::FileStamp{};
}

}  // namespace

std::string_view Store::Snapshot::tasks() const {
    if (!body) {
        return {};
    }
    return document::framedTasks(*body).value_or(std::string_view{});
}

void Store::printWarning(const std::string& line) {
    const std::string text = "zelvo: " + line + "\n";
    // One write, so that the line is not interleaved with other output.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

Store::Store(std::string path, LocalClock clock, Notify notify)
    : path_(std::move(path)),
      clock_(std::move(clock)),
      notify_(std::move(notify)),
      doc_(makeSnapshot(1, *document::format(1, "[]"), 0)),
      // Copies already there wait for mergeConflictCopies, which start-up calls once the
      // history can be asked about them.
      dirSeen_(directoryStamp(path_)) {
    publish();
}

// mu_ held for one operation. When it ends, what readers take is published, and the versions
// that the operation took go to the listener once the lock is released: a save then never waits
// under the lock for the history, and the next save's turn does not wait for this one's hand-over.
class Store::Turn {
  public:
    explicit Turn(Store& store) : store_(store), lock_(store.mu_), before_(store.lastQueued_) {}
    Turn(Store& store, std::try_to_lock_t)
        : store_(store),
          lock_(store.mu_, std::try_to_lock),
          before_(lock_.owns_lock() ? store.lastQueued_ : 0) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        if (!lock_.owns_lock()) {
            return;
        }
        store_.publish();
        const std::uint64_t upTo = store_.lastQueued_;
        lock_.unlock();
        // Only a turn that took versions waits for them to be handed over.
        if (upTo != before_) {
            store_.handOver(upTo);
        }
    }
    bool held() const { return lock_.owns_lock(); }

  private:
    Store& store_;
    std::unique_lock<std::mutex> lock_;
    const std::uint64_t before_;  // lastQueued_ when the turn began
};

// With mu_ held (or before serving).
void Store::publish() {
    std::shared_ptr<const Published> next =
        std::make_shared<const Published>(Published{doc_, seen_, dirSeen_, !leftAlone_.empty()});
    {
        const std::lock_guard lock(publishedMu_);
        published_.swap(next);
    }
    // The board before goes here, outside the pointer's lock, unless a reader still holds it.
}

std::shared_ptr<const Store::Published> Store::published() {
    const std::lock_guard lock(publishedMu_);
    return published_;
}

// Hands the listener every version queued up to number `upTo`, in the order they were queued,
// whichever thread queued them: one thread at a time is in the listener, and a thread whose
// versions another one is handing over waits until they are through.
void Store::handOver(std::uint64_t upTo) {
    if (!listener_) {
        return;
    }
    std::unique_lock lock(outMu_);
    while (handed_ < upTo) {
        if (handing_) {
            outHanded_.wait(lock);
            continue;
        }
        handing_ = true;
        const Snapshot version = std::move(outbox_.front());
        outbox_.pop_front();
        lock.unlock();
        struct Done {
            Store& store;
            std::unique_lock<std::mutex>& lock;
            ~Done() {
                lock.lock();
                store.handing_ = false;
                ++store.handed_;
                store.outHanded_.notify_all();
            }
        };
        const Done done{*this, lock};
        listener_(version);
    }
}

Store::Opened Store::newStore(std::string path, const LocalClock& clock, Notify notify) {
    std::unique_ptr<Store> store(new Store(std::move(path), clock, std::move(notify)));
    const sys::FileRead read = sys::readWholeFile(store->path_);
    if (!read.data) {
        if (read.missing()) {
            return {std::move(store), std::nullopt};
        }
        return {nullptr, read.error->message};
    }
    store->knownMode_ = modeOf(read.st);
    const auto parsed = json::readDocument(*read.data);
    std::optional<std::string> body;
    std::int64_t rev = 1;
    if (parsed && parsed->tasks) {
        rev = parsed->rev > 0 ? parsed->rev : 1;
        // The reader hands back tasks in compact form already.
        body = document::frame(rev, *parsed->tasks);
    }
    if (!body) {
        // Starting empty while the file stays would let the first save write over it.
        const sys::MovedAside aside = sys::moveAside(store->path_, clock());
        if (aside.error) {
            return {nullptr, "cannot move the corrupt data file aside: " + aside.error->message};
        }
        return {std::move(store), corruptNotice(*aside.to)};
    }
    store->doc_ = makeSnapshot(rev, std::move(*body), originOf(stampOf(read.st)));
    store->seen_ = stampOf(read.st);
    store->publish();
    return {std::move(store), std::nullopt};
}

void Store::onNewVersion(Listener listener) {
    const std::lock_guard lock(mu_);
    listener_ = std::move(listener);
}

FileWatch* Store::watchFile() {
    watch_ = FileWatch::start(directoryOf(path_), baseNameOf(path_));
    if (watch_) {
        watch_->markChanged();  // what happened since the file was read is found by one look
    }
    return watch_.get();
}

Store::Snapshot Store::get() {
    const std::shared_ptr<const Published> view = published();
    if (watch_ && watch_->watching()) {
        if (!watch_->takeChange()) {
            return view->doc;
        }
        const Turn turn(*this, std::try_to_lock);
        if (!turn.held()) {
            // A save is under way (or another read is looking): answered with the board as it
            // stands, and the next read looks.
            watch_->markChanged();
            return view->doc;
        }
        distrustStampAfterWrite();
        OnDisk onDisk;
        bool again = catchUp(onDisk).has_value();
        // The watch also reports names that conflict copies take, and copies written in
        // place, whose stamp may even be the one they had.
        bool copyWritten = false;
        for (const std::string& name : watch_->takeCopiesWritten()) {
            copyWritten = true;
            leftAlone_.erase(path_.substr(0, path_.find_last_of('/') + 1) + name);
        }
        if (copyWritten || leftAloneChanged() || dirSeen_ != directoryStamp(path_)) {
            lookForConflictCopies();
        }
        again = again || !dirSeen_;
        if (again) {
            watch_->markChanged();  // not settled yet: the next read looks again
        }
        return doc_;
    }
    // The look costs a stat of the file and one of its directory (where conflict copies
    // appear), taken outside the lock so that polls do not queue behind them.
    struct stat st {};
    const int err = statPath(path_, st);
    const FileStamp dirNow = directoryStamp(path_);
    const auto unchangedSince = [&](const FileStamp& seen) {
        return err == 0 ? stampOf(st) == seen : isMissing(err) && !seen.present;
    };
    if (!view->copiesLeftAlone && unchangedSince(view->seen) && view->dirSeen == dirNow) {
        return view->doc;
    }
    const Turn turn(*this, std::try_to_lock);
    if (!turn.held()) {
        return view->doc;  // a save is under way: the next read looks again
    }
    if (!unchangedSince(seen_)) {
        OnDisk onDisk;
        // A file that cannot be adopted is left for the next save to refuse; the board in
        // memory is served meanwhile.
        static_cast<void>(catchUp(onDisk));
    }
    // A copy rewritten in place leaves the directory's stamp as it was.
    if (dirSeen_ != dirNow || leftAloneChanged()) {
        lookForConflictCopies();
    }
    return doc_;
}

// With mu_ held: whether a copy that was left alone is no longer as it was then. There are
// rarely any, so this costs a read nothing.
bool Store::leftAloneChanged() const {
    for (const auto& [copy, stamp] : leftAlone_) {
        struct stat st {};
        if (::lstat(copy.c_str(), &st) != 0 || stampOf(st) != stamp) {
            return true;
        }
    }
    return false;
}

// With mu_ held: a file that another program wrote in place is read again at the next look, even
// if its stamp is the one the store knows.
void Store::distrustStampAfterWrite() {
    if (watch_ && watch_->takeWriteInPlace() && seen_.present) {
        seen_.mtimeNs = -1;  // no file has it
    }
}

void Store::mergeConflictCopies() {
    const Turn turn(*this);
    lookForConflictCopies();
}

// With mu_ held: merges every conflict copy beside the data file that reads as a board, one
// after the other, each into the board as the one before left it. The pages are told of the
// whole run as one merge: its counts are those of the board before it against the board after.
void Store::lookForConflictCopies() {
    std::optional<FileStamp> dirNow = directoryStamp(path_);
    // An entry made within the file system's timestamp granularity of the look would leave the
    // directory's stamp as it is now: so recent a stamp is not taken as searched.
    if (dirNow->present && std::abs(wallNowNs() - dirNow->mtimeNs) < racyDirectoryNs) {
        dirNow.reset();
    }
    const Snapshot before = doc_;
    std::optional<std::int64_t> beforeNumber;
    const std::vector<std::string> copies = conflicts::findConflictCopies(path_);
    // Copies gone since: nothing to watch for any more.
    std::erase_if(leftAlone_, [&copies](const auto& entry) {
        return !std::binary_search(copies.begin(), copies.end(), entry.first);
    });
    for (const std::string& copy : copies) {
        OnDisk onDisk;
        if (catchUp(onDisk)) {
            dirNow.reset();  // the data file cannot be written now; look again later
            break;
        }
        const CopyOutcome outcome = mergeConflictCopy(copy, onDisk);
        if (outcome.tryLater) {
            dirNow.reset();
        }
        if (outcome.merged && !beforeNumber) {
            beforeNumber = outcome.before;
        }
    }
    dirSeen_ = dirNow;
    if (!beforeNumber) {
        return;
    }
    const auto old = conflicts::readBoard(before.tasks());
    const auto now = conflicts::readBoard(doc_.tasks());
    const conflicts::Counts counts =
        old && now ? conflicts::countChanges(*old, *now) : conflicts::Counts{};
    doc_.merged = std::make_shared<const MergeNote>(
        MergeNote{doc_.rev, *beforeNumber, counts.added, counts.changed, counts.deleted});
}

// With mu_ held and the data file caught up: merges one copy into the board, saves the result
// and then removes the copy. A copy that does not read as a board is named once and left; one
// that may still be in the middle of being written is looked at again later.
Store::CopyOutcome Store::mergeConflictCopy(const std::string& copy, const OnDisk& onDisk) {
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};  // gone, or replaced by something that is not a copy
    }
    if (const auto it = leftAlone_.find(copy); it != leftAlone_.end()) {
        if (it->second == stampOf(st)) {
            return {};
        }
        leftAlone_.erase(it);
    }
    const sys::FileRead read = sys::readWholeFile(copy, sys::Links::refuse);
    if (!read.data) {
        if (read.missing()) {
            return {};
        }
        nameCopyOnce(
            copy, "충돌 사본을 읽을 수 없어 그대로 둡니다 (" + read.error->message + "): " + copy);
        return {false, true, 0};
    }
    const FileStamp readStamp = stampOf(read.st);
    const auto parsed = json::readDocument(*read.data);
    const auto theirs =
        parsed && parsed->tasks ? conflicts::readBoard(*parsed->tasks) : std::nullopt;
    if (!theirs) {
        if (std::abs(wallNowNs() - readStamp.mtimeNs) < settleNs) {
            return {false, true, 0};
        }
        leftAlone_[copy] = readStamp;
        nameCopyOnce(copy, "충돌 사본이 보드로 읽히지 않아 그대로 둡니다: " + copy);
        return {};
    }
    const auto ours = conflicts::readBoard(doc_.tasks());
    if (!ours) {
        nameCopyOnce(copy, "보드가 할 일 목록이 아니어서 충돌 사본을 합치지 않습니다: " + copy);
        return {};
    }
    const conflicts::Recorded recorded =
        lookUpHistory_ ? lookUpHistory_(*theirs, *doc_.body) : conflicts::Recorded{};
    const auto ancestor = conflicts::readBoard(recorded.ancestorTasks);
    const conflicts::Merged merged =
        conflicts::merge(*ours, *theirs, ancestor ? *ancestor : conflicts::Board{});
    // The copy gets a number of its own in the history, the merge result the next one, both
    // above every number there, so that the history numbers its versions as the board does.
    const std::int64_t top = std::max(doc_.rev, recorded.newestRev);
    if (top > INT64_MAX - 2) {
        nameCopyOnce(copy, "revision " + std::to_string(top) + " cannot be raised");
        return {};
    }
    const std::int64_t before = recorded.newestIsCurrent ? recorded.newestRev : doc_.rev;
    const std::int64_t copyRev = top + 1;
    Snapshot next;
    FileDescriptor replaced;
    if (auto error = save(copyRev + 1, merged.tasks, true, onDisk, next, replaced)) {
        nameCopyOnce(copy, "충돌 사본을 합친 보드를 저장하지 못했습니다 (" + *error + "): " + copy);
        return {false, true, 0};
    }
    doc_ = std::move(next);
    recordVersion(makeSnapshot(copyRev, document::frame(copyRev, *parsed->tasks), 0));
    recordVersion(doc_);
    // The copy is the only other place its text is in: it goes to the history now, before the
    // copy is removed, and with it every version taken before it, so they stay in order.
    handOver(lastQueued_);
    // Only now that the merged board is on disk (and the copy in the history) may it go, and
    // only as it was read: a copy rewritten meanwhile is merged again at the next look. A copy
    // under the same name later is another copy, and is named again if it must be.
    namedCopies_.erase(copy);
    struct stat now {};
    if (::lstat(copy.c_str(), &now) == 0 && stampOf(now) == readStamp) {
        if (auto error = sys::removeStale(copy)) {
            // Merged again it would be saved again at every look: it is left as it is.
            leftAlone_[copy] = readStamp;
            nameCopyOnce(copy,
                         "합친 충돌 사본을 지우지 못했습니다 (" + error->message + "): " + copy);
        }
    }
    notify_("충돌 사본을 합쳤습니다 (" +
            conflicts::countsText({merged.added, merged.changed, merged.deleted}) + "): " + copy);
    return {true, false, before};
}

void Store::lookUpHistoryWith(LookUpHistory lookUp) {
    const std::lock_guard lock(mu_);
    lookUpHistory_ = std::move(lookUp);
}

// With mu_ held: queues a version for the listener (see handOver).
void Store::recordVersion(const Snapshot& version) {
    if (!listener_) {
        return;
    }
    const std::lock_guard lock(outMu_);
    outbox_.push_back(version);
    lastQueued_ = ++queued_;
}

void Store::nameCopyOnce(const std::string& copy, const std::string& line) {
    if (namedCopies_.insert(copy).second) {
        notify_(line);
    }
}

// With mu_ held: compares the file with what the store last read or wrote, and adopts a change.
// An error means the file must not be written over now.
std::optional<std::string> Store::catchUp(OnDisk& onDisk) {
    struct stat st {};
    const int err = statPath(path_, st);
    if (err != 0 && !isMissing(err)) {
        return sys::systemError("stat", path_, err);
    }
    const FileStamp now = err == 0 ? stampOf(st) : FileStamp{};
    onDisk = {now.present, modeOf(st)};
    if (now.present) {
        knownMode_ = onDisk.mode;
    }
    if (now == seen_) {
        return std::nullopt;
    }
    if (refused_ && refused_->first == now) {
        return refused_->second;
    }
    refused_.reset();
    if (!now.present) {
        // Gone: the board stays, and the next save writes the file again.
        seen_ = now;
        notify_("데이터 파일이 사라졌습니다. 다음 저장 때 다시 씁니다: " + path_);
        return std::nullopt;
    }
    if (const char* kind = sys::specialFileKind(st.st_mode);
        kind != nullptr || S_ISDIR(st.st_mode)) {
        return sys::notRegularError(path_, kind != nullptr ? kind : "a directory").message;
    }
    return adopt(now);
}

// With mu_ held: reads the changed file and makes it the document, or moves it aside.
std::optional<std::string> Store::adopt(const FileStamp& stamp) {
    const sys::FileRead read = sys::readWholeFile(path_);
    if (!read.data) {
        if (read.missing()) {
            seen_ = FileStamp{};
            return std::nullopt;
        }
        return read.error->message;
    }
    const FileStamp readStamp = stampOf(read.st);
    const auto parsed = json::readDocument(*read.data);
    if (parsed && parsed->tasks) {
        seen_ = readStamp;
        const std::int64_t fileRev = parsed->rev > 0 ? parsed->rev : 1;
        if (*parsed->tasks == doc_.tasks()) {
            return std::nullopt;  // touched or renumbered: the pages have nothing new to show
        }
        // Above both, so that every page sees a newer board and a save based on the old one
        // is refused.
        const std::int64_t top = std::max(fileRev, doc_.rev);
        const std::int64_t rev = top == INT64_MAX ? top : top + 1;
        doc_ = makeSnapshot(rev, document::frame(rev, *parsed->tasks), originOf(readStamp));
        recordVersion(doc_);
        notify_("데이터 파일이 바깥에서 바뀌어 다시 읽었습니다 (rev " + std::to_string(rev) +
                "): " + path_);
        return std::nullopt;
    }
    if (std::abs(wallNowNs() - readStamp.mtimeNs) < settleNs) {
        return "the data file " + path_ +
               " was just changed by another program and does not read as a board yet";
    }
    const sys::MovedAside aside = sys::moveAside(path_, clock_());
    if (aside.error) {
        std::string refusal = "cannot move the corrupt data file aside: " + aside.error->message;
        notify_(refusal);
        refused_.emplace(stamp, refusal);
        return refusal;
    }
    seen_ = FileStamp{};
    notify_(corruptNotice(*aside.to));
    return std::nullopt;
}

Store::PutResult Store::put(std::int64_t rev, std::string_view tasks) {
    return putWith(rev, tasks, false);
}

Store::PutResult Store::putCompact(std::int64_t rev, std::string_view compactTasks) {
    return putWith(rev, compactTasks, true);
}

Store::PutResult Store::putWith(std::int64_t rev, std::string_view tasks, bool compacted) {
    const Turn turn(*this);
    // An outside change is adopted first: a save based on the board before it is then stale.
    distrustStampAfterWrite();
    // An outside change and conflict copies are taken in first: a save based on the board
    // before them is then stale.
    if (dirSeen_ != directoryStamp(path_)) {
        lookForConflictCopies();
    }
    OnDisk onDisk;
    if (auto error = catchUp(onDisk)) {
        return {doc_, false, std::move(error), {}};
    }
    if (rev != doc_.rev) {
        return {doc_, false, std::nullopt, {}};
    }
    if (doc_.rev == INT64_MAX) {
        return {doc_, false, "revision " + std::to_string(doc_.rev) + " cannot be raised", {}};
    }
    Snapshot next;
    FileDescriptor replaced;
    if (auto error = save(doc_.rev + 1, tasks, compacted, onDisk, next, replaced)) {
        return {doc_, false, std::move(error), {}};
    }
    doc_ = std::move(next);
    if (watch_) {
        watch_->rewatch();  // the save made the directory, if it had to
    }
    recordVersion(doc_);
    return {doc_, true, std::nullopt, std::move(replaced)};
}

// With mu_ held: makes `.bak` the data file as it stands, in one step (a hard link, or a flushed
// copy where links are not to be had); the old backup stays as it was when anything fails. The
// temporary name is the save's own, free at this point.
bool Store::makeBackup(unsigned mode) {
    return !sys::makeSecondName(path_, path_ + ".bak", path_ + ".tmp", {mode, true});
}

std::optional<std::string> Store::save(std::int64_t rev, std::string_view tasks, bool compacted,
                                       const OnDisk& onDisk, Snapshot& out,
                                       FileDescriptor& replaced) {
    if (auto error = sys::makeDirectories(directoryOf(path_))) {
        return error->message;
    }
    if (!backedUp_) {
        // A failed backup is tried again at the next save.
        backedUp_ = !onDisk.present || makeBackup(onDisk.mode);
    }
    auto body =
        compacted ? std::optional(document::frame(rev, tasks)) : document::format(rev, tasks);
    if (!body) {
        return "encode document: tasks is not valid JSON";
    }
    // Held open across the rename, the old file is not freed by it (see PutResult::replaced).
    // O_PATH opens nothing but the name: no FIFO or device at the path can block it.
    FileDescriptor previous(::open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // A replaced file keeps its mode, and so does one written again after it went away; a new
    // one gets 0644 under the umask.
    const std::string_view fileBytes = std::string_view(*body).substr(0, body->size() - 1);
    const std::optional<unsigned> keep = onDisk.present ? onDisk.mode : knownMode_;
    const sys::Replaced written =
        sys::replaceFile(path_, path_ + ".tmp", fileBytes, {keep.value_or(0644), keep.has_value()});
    if (written.renamed) {
        // The store's own file, even when its directory could not be flushed: no outside change.
        seen_ = stampOf(written.st);
    }
    if (written.error) {
        // Not durable, so not accepted: the document in memory stays the previous one, and the
        // next save writes the file again (and flushes its directory) before it is answered.
        return written.error->message;
    }
    replaced = std::move(previous);
    out = makeSnapshot(rev, std::move(*body), originOf(stampOf(written.st)));
    return std::nullopt;
}

}  // namespace zelvo
