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
#include "sys/paths.hpp"
#include "sys/wall_clock.hpp"

namespace zelvo {

namespace {

// "op path: reason", the reason as the system words it with a lower-case first letter.
std::string systemError(std::string_view op, std::string_view path, int err) {
    std::string reason = std::error_code(err, std::generic_category()).message();
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    }
    return std::string(op) + " " + std::string(path) + ": " + reason;
}

// A kind of file that is never read: opening a FIFO would wait for a writer, a device could do
// anything. nullptr for a regular file or a directory (whose read fails with its own error).
const char* unreadableKind(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return nullptr;
}

std::string notRegularError(const std::string& path, const char* kind) {
    return "open " + path + ": not a regular file but " + kind;
}

Store::FileStamp stampOf(const struct stat& st) {
    return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The file is not there: nothing to adopt, and the next save creates it.
bool isMissing(int err) {
    return err == ENOENT || err == ENOTDIR;
}

// 0 or the errno of stat.
int statPath(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

struct ReadResult {
    std::optional<std::string> data;
    int err = 0;
    std::string error;
    Store::FileStamp stamp;  // of the file as it was when the read began
    unsigned mode = 0;       // its permission bits
};

// With `followLinks` false a symlink at `path` is not read but fails (ELOOP).
ReadResult readWholeFile(const std::string& path, bool followLinks = true) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, path.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
        if (const char* kind = unreadableKind(st.st_mode)) {
            return {std::nullopt, EINVAL, notRegularError(path, kind), {}};
        }
    }
    // O_NONBLOCK: a FIFO swapped in after the look above must not hold start-up.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                                               (followLinks ? 0 : O_NOFOLLOW)));
    if (!fd.valid()) {
        const int err = errno;
        return {std::nullopt, err, systemError("open", path, err), {}};
    }
    if (::fstat(fd.get(), &st) != 0) {
        const int err = errno;
        return {std::nullopt, err, systemError("stat", path, err), {}};
    }
    if (const char* kind = unreadableKind(st.st_mode)) {
        return {std::nullopt, EINVAL, notRegularError(path, kind), {}};
    }
    // Stamped before reading: a change made while reading is then seen at the next look.
    const Store::FileStamp stamp = stampOf(st);
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) {
            return {std::move(data), 0, {}, stamp, static_cast<unsigned>(st.st_mode & 07777)};
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            return {std::nullopt, err, systemError("read", path, err), {}};
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

// Removes a leftover of an earlier save, so that the file is made anew and whatever was planted
// under its name (a symlink above all) is never written through.
std::optional<std::string> removeStale(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return systemError("remove", path, errno);
    }
    return std::nullopt;
}

struct Written {
    std::optional<std::string> error;
    Store::FileStamp stamp;
};

// Writes `data` to a new file at `path`, flushed to the device. With `exactMode` the file gets
// `mode` regardless of the umask (it stands in for a file that had that mode). On failure the
// new file is removed again, so a full disk keeps no fragment.
Written writeNewFile(const std::string& path, std::string_view data, unsigned mode,
                     bool exactMode) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(mode)));
    if (!fd.valid()) {
        return {systemError("open", path, errno), {}};
    }
    const auto fail = [&path](std::string error) {
        ::unlink(path.c_str());
        return Written{std::move(error), {}};
    };
    if (exactMode && ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
        return fail(systemError("chmod", path, errno));
    }
    while (!data.empty()) {
        const ssize_t n = ::write(fd.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(systemError("write", path, errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) {
        return fail(systemError("sync", path, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return fail(systemError("stat", path, errno));
    }
    if (const int err = fd.close(); err != 0) {
        return fail(systemError("close", path, err));
    }
    return {std::nullopt, stampOf(st)};
}

// Renames without replacing anything already at `to`: an earlier quarantined file is kept.
std::optional<std::string> moveAside(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return std::nullopt;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the flag: look first, then rename.
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) {
            err = EEXIST;
        } else if (::rename(from.c_str(), to.c_str()) == 0) {
            return std::nullopt;
        } else {
            err = errno;
        }
    }
    return systemError("rename", from + " " + to, err);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and every missing ancestor with mode 0755 (before the umask).
std::optional<std::string> makeDirectories(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return std::nullopt;
        }
        return systemError("mkdir", dir, ENOTDIR);
    }
    if (const std::string parent = directoryOf(dir); parent != dir) {
        if (auto error = makeDirectories(parent)) {
            return error;
        }
    }
    if (::mkdir(dir.c_str(), 0755) != 0) {
        const int err = errno;
        // Someone else may have created it in the meantime.
        if (isDirectory(dir)) {
            return std::nullopt;
        }
        return systemError("mkdir", dir, err);
    }
    return std::nullopt;
}

std::string quarantineName(const std::string& path, const std::tm& local) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return path + ".corrupt-" + stamp;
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

std::tm Store::localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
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
        std::make_shared<const Published>(Published{doc_, seen_, dirSeen_});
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
    const ReadResult read = readWholeFile(store->path_);
    if (!read.data) {
        if (read.err == ENOENT) {
            return {std::move(store), std::nullopt};
        }
        return {nullptr, read.error};
    }
    store->knownMode_ = read.mode;
    const auto parsed = json::readDocument(*read.data);
    std::optional<std::string> body;
    std::int64_t rev = 1;
    if (parsed && parsed->tasks) {
        rev = parsed->rev > 0 ? parsed->rev : 1;
        // The reader hands back tasks in compact form already.
        body = document::frame(rev, *parsed->tasks);
    }
    if (!body) {
        const std::string quarantined = quarantineName(store->path_, clock());
        // Starting empty while the file stays would let the first save write over it.
        if (auto error = moveAside(store->path_, quarantined)) {
            return {nullptr, "cannot move the corrupt data file aside: " + *error};
        }
        return {std::move(store), corruptNotice(quarantined)};
    }
    store->doc_ = makeSnapshot(rev, std::move(*body), originOf(read.stamp));
    store->seen_ = read.stamp;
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
        // The watch also reports names that conflict copies take.
        if (dirSeen_ != directoryStamp(path_)) {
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
    if (unchangedSince(view->seen) && view->dirSeen == dirNow) {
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
    if (dirSeen_ != dirNow) {
        lookForConflictCopies();
    }
    return doc_;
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
    for (const std::string& copy : conflicts::findConflictCopies(path_)) {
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
        MergeNote{doc_.rev, *beforeNumber, counts.added, counts.changed});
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
    const ReadResult read = readWholeFile(copy, false);
    if (!read.data) {
        if (read.err == ENOENT) {
            return {};
        }
        nameCopyOnce(copy, "충돌 사본을 읽을 수 없어 그대로 둡니다 (" + read.error + "): " + copy);
        return {false, true, 0};
    }
    const auto parsed = json::readDocument(*read.data);
    const auto theirs =
        parsed && parsed->tasks ? conflicts::readBoard(*parsed->tasks) : std::nullopt;
    if (!theirs) {
        if (std::abs(wallNowNs() - read.stamp.mtimeNs) < settleNs) {
            return {false, true, 0};
        }
        leftAlone_[copy] = read.stamp;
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
    // only as it was read: a copy rewritten meanwhile is merged again at the next look.
    struct stat now {};
    if (::lstat(copy.c_str(), &now) == 0 && stampOf(now) == read.stamp &&
        ::unlink(copy.c_str()) != 0 && errno != ENOENT) {
        // Merged again it would be saved again at every look: it is left as it is.
        const std::string error = systemError("remove", copy, errno);
        leftAlone_[copy] = read.stamp;
        nameCopyOnce(copy, "합친 충돌 사본을 지우지 못했습니다 (" + error + "): " + copy);
    }
    notify_("충돌 사본을 합쳤습니다 (추가 " + std::to_string(merged.added) + " · 변경 " +
            std::to_string(merged.changed) + "): " + copy);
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
        return systemError("stat", path_, err);
    }
    const FileStamp now = err == 0 ? stampOf(st) : FileStamp{};
    onDisk = {now.present, static_cast<unsigned>(st.st_mode & 07777)};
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
    if (const char* kind = unreadableKind(st.st_mode); kind != nullptr || S_ISDIR(st.st_mode)) {
        return notRegularError(path_, kind != nullptr ? kind : "a directory");
    }
    return adopt(now);
}

// With mu_ held: reads the changed file and makes it the document, or moves it aside.
std::optional<std::string> Store::adopt(const FileStamp& stamp) {
    const ReadResult read = readWholeFile(path_);
    if (!read.data) {
        if (read.err == ENOENT) {
            seen_ = FileStamp{};
            return std::nullopt;
        }
        return read.error;
    }
    const auto parsed = json::readDocument(*read.data);
    if (parsed && parsed->tasks) {
        seen_ = read.stamp;
        const std::int64_t fileRev = parsed->rev > 0 ? parsed->rev : 1;
        if (*parsed->tasks == doc_.tasks()) {
            return std::nullopt;  // touched or renumbered: the pages have nothing new to show
        }
        // Above both, so that every page sees a newer board and a save based on the old one
        // is refused.
        const std::int64_t top = std::max(fileRev, doc_.rev);
        const std::int64_t rev = top == INT64_MAX ? top : top + 1;
        doc_ = makeSnapshot(rev, document::frame(rev, *parsed->tasks), originOf(read.stamp));
        recordVersion(doc_);
        notify_("데이터 파일이 바깥에서 바뀌어 다시 읽었습니다 (rev " + std::to_string(rev) +
                "): " + path_);
        return std::nullopt;
    }
    if (std::abs(wallNowNs() - read.stamp.mtimeNs) < settleNs) {
        return "the data file " + path_ +
               " was just changed by another program and does not read as a board yet";
    }
    const std::string quarantined = quarantineName(path_, clock_());
    if (auto error = moveAside(path_, quarantined)) {
        std::string refusal = "cannot move the corrupt data file aside: " + *error;
        notify_(refusal);
        refused_.emplace(stamp, refusal);
        return refusal;
    }
    seen_ = FileStamp{};
    notify_(corruptNotice(quarantined));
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

// With mu_ held: makes `.bak` the data file as it stands, in one step: a hard link to it, or a
// flushed copy where links are not to be had; either is renamed over the old backup, which stays
// as it was when anything fails. The temporary name is the save's own, free at this point.
bool Store::makeBackup(unsigned mode) {
    const std::string staging = path_ + ".tmp";
    if (removeStale(staging)) {
        return false;
    }
    if (::link(path_.c_str(), staging.c_str()) != 0) {
        const ReadResult previous = readWholeFile(path_);
        if (!previous.data || writeNewFile(staging, *previous.data, mode, true).error) {
            return false;
        }
    }
    if (::rename(staging.c_str(), (path_ + ".bak").c_str()) != 0) {
        ::unlink(staging.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> Store::save(std::int64_t rev, std::string_view tasks, bool compacted,
                                       const OnDisk& onDisk, Snapshot& out,
                                       FileDescriptor& replaced) {
    const std::string dir = directoryOf(path_);
    if (auto error = makeDirectories(dir)) {
        return error;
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
    const std::string tmp = path_ + ".tmp";
    if (auto error = removeStale(tmp)) {
        return error;
    }
    // A replaced file keeps its mode, and so does one written again after it went away; a new
    // one gets 0644 under the umask.
    const std::string_view fileBytes = std::string_view(*body).substr(0, body->size() - 1);
    const std::optional<unsigned> keep = onDisk.present ? onDisk.mode : knownMode_;
    const Written written = writeNewFile(tmp, fileBytes, keep.value_or(0644), keep.has_value());
    if (written.error) {
        return written.error;
    }
    // Held open across the rename, the old file is not freed by it (see PutResult::replaced).
    // O_PATH opens nothing but the name: no FIFO or device at the path can block it.
    FileDescriptor previous(::open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (std::rename(tmp.c_str(), path_.c_str()) != 0) {
        return systemError("rename", tmp + " " + path_, errno);
    }
    syncDirectory(dir);
    replaced = std::move(previous);
    seen_ = written.stamp;
    out = makeSnapshot(rev, std::move(*body), originOf(written.stamp));
    return std::nullopt;
}

}  // namespace zelvo
