/*
 * Keeps one revisioned tasks document in memory as an immutable shared body, and in a file that is
 * replaced whole on every change. Opening reads and decodes the file; a missing file gives an
 * empty board, and content that cannot be decoded is moved aside under a stamped name. A write
 * must name the current revision: under the store's mutex it is framed as JSON, written to a
 * temporary file, synced and renamed over the data file, and only then does the in-memory snapshot
 * change. Readers copy the snapshot under the same mutex and can go on using it while later writes
 * replace it.
 */
#include "server/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>

#include "server/json.hpp"

namespace zelvo {

namespace {

// Used both to build the body and to find the tasks text in it again, so the two sides cannot
// drift apart.
constexpr std::string_view tasksKey = ",\"tasks\":";

// "op path: reason", the reason as the system words it with a lower-case first letter.
std::string systemError(std::string_view op, std::string_view path, int err) {
    std::string reason = std::error_code(err, std::generic_category()).message();
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    }
    return std::string(op) + " " + std::string(path) + ": " + reason;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Closes now so that a failure can be reported; returns the errno or 0.
    int close() {
        // The member is cleared first, so the destructor does not close the same number a second
        // time, by when it could belong to another open file.
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// Either `data` is set and `err` is 0, or `data` is absent and `err` and `error` tell why. An
// empty file counts as success, with an empty string.
struct ReadResult {
    std::optional<std::string> data;
    int err = 0;
    std::string error;
};

ReadResult readWholeFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        // Saved at once, because building the message may itself change errno.
        const int err = errno;
        return {std::nullopt, err, systemError("open", path, err)};
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) {
            return {std::move(data), 0, {}};
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            return {std::nullopt, err, systemError("read", path, err)};
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

enum class Sync { No, Yes };

// Writes `data` to `path`, created with mode 0644 (before the umask) or truncated.
std::optional<std::string> writeWholeFile(const std::string& path, std::string_view data,
                                          Sync sync) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        return systemError("open", path, errno);
    }
    while (!data.empty()) {
        const ssize_t n = ::write(fd.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return systemError("write", path, errno);
        }
        // A write may take only part of the bytes; the loop goes on with the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (sync == Sync::Yes && ::fsync(fd.get()) != 0) {
        return systemError("sync", path, errno);
    }
    // Closed by hand rather than by the destructor, since some file systems report a failed write
    // only here.
    if (const int err = fd.close(); err != 0) {
        return systemError("close", path, err);
    }
    return std::nullopt;
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".", so the result can always be opened as
// a directory.
std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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
    // "/" and "." are their own parents, which is where the recursion ends.
    if (const std::string parent = directoryOf(dir); parent != dir) {
        if (auto error = makeDirectories(parent)) {
            return error;
        }
    }
    if (::mkdir(dir.c_str(), 0755) != 0) {
        // Kept before isDirectory runs, whose stat call may overwrite errno.
        const int err = errno;
        // Someone else may have created it in the meantime.
        if (isDirectory(dir)) {
            return std::nullopt;
        }
        return systemError("mkdir", dir, err);
    }
    return std::nullopt;
}

// Makes a completed rename durable. Best effort: the new file is already in place, and
// reporting a failure here would leave memory and the data file disagreeing.
void syncDirectory(const std::string& dir) {
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
        ::fsync(fd.get());
    }
}

std::string quarantineName(const std::string& path, const std::tm& local) {
    char stamp[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return path + ".corrupt-" + stamp;
}

std::string corruptNotice(const std::string& quarantined) {
    return "데이터 파일이 손상되어 " + baseNameOf(quarantined) + " 로 옮겨두고 새로 시작합니다";
}

Store::Snapshot makeSnapshot(std::int64_t rev, std::string body) {
    return {rev, std::make_shared<const std::string>(std::move(body))};
}

}  // namespace

namespace {

// The frame around the tasks text, in one allocation: growing a multi-megabyte string would copy
// it once more.
std::string documentHead(std::int64_t rev, std::size_t tasksSize) {
    std::string out;
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, rev);
    static_cast<void>(ec);  // an int64 always fits
    constexpr std::string_view open = "{\"rev\":";
    // The last 2 bytes are for the closing "}\n". For revision 7 and tasks "[]" that makes 7 + 1 +
    // 9 + 2 + 2 = 21 bytes.
    out.reserve(open.size() + static_cast<std::size_t>(end - digits) + tasksKey.size() + tasksSize +
                2);
    out += open;
    out.append(digits, end);
    out += tasksKey;
    return out;
}

// The written form of tasks text that is already compact.
std::string frameDocument(std::int64_t rev, std::string_view compactTasks) {
    std::string out = documentHead(rev, compactTasks.size());
    out += compactTasks;
    out += "}\n";
    return out;
}

}  // namespace

std::optional<std::string> writeDocument(std::int64_t rev, std::string_view tasks) {
    std::string out = documentHead(rev, tasks.size());
    // Compaction drops whitespace but writes each raw <, > or & as six bytes, so the result can
    // outgrow the reserved size. On invalid JSON `out` holds a partial text, which is discarded.
    if (!json::appendCompact(out, tasks)) {
        return std::nullopt;
    }
    out += "}\n";
    return out;
}

// Returns a view into the shared body, valid only while some snapshot still holds that body.
std::string_view Store::Snapshot::tasks() const {
    if (!body) {
        return {};
    }
    const std::string_view text = *body;
    // Only the revision's digits precede the key, so the first match is the right one even if the
    // tasks contain the same text. For {"rev":7,"tasks":[]} plus newline, start is 17 and the
    // length is 21 - 2 - 17 = 2.
    const auto start = text.find(tasksKey) + tasksKey.size();
    // The body ends with "}\n" after the tasks text.
    return text.substr(start, text.size() - 2 - start);
}

std::tm Store::localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

Store::Store(std::string path)
    : path_(std::move(path)), doc_(makeSnapshot(1, *writeDocument(1, "[]"))) {}

Store::Opened Store::newStore(std::string path, const LocalClock& clock) {
    std::unique_ptr<Store> store(new Store(std::move(path)));
    const ReadResult read = readWholeFile(store->path_);
    if (!read.data) {
        // No file yet means a fresh board at revision 1, and nothing is written until the first
        // put. Other read errors yield no store, leaving the existing file untouched.
        if (read.err == ENOENT) {
            return {std::move(store), std::nullopt};
        }
        return {nullptr, read.error};
    }
    const auto parsed = json::readDocument(*read.data);
    std::optional<std::string> body;
    std::int64_t rev = 1;
    // Valid JSON is not enough: a bare null or an object without "tasks" is quarantined too. A
    // revision of zero or below is raised to 1.
    if (parsed && parsed->tasks) {
        rev = parsed->rev > 0 ? parsed->rev : 1;
        // The reader hands back tasks in compact form already.
        body = frameDocument(rev, *parsed->tasks);
    }
    if (!body) {
        const std::string quarantined = quarantineName(store->path_, clock());
        // A failed move is ignored: the notice still names where the file was meant to go.
        std::rename(store->path_.c_str(), quarantined.c_str());
        return {std::move(store), corruptNotice(quarantined)};
    }
    store->doc_ = makeSnapshot(rev, std::move(*body));
    return {std::move(store), std::nullopt};
}

Store::Snapshot Store::get() const {
    const std::lock_guard lock(mu_);
    return doc_;
}

Store::PutResult Store::put(std::int64_t rev, std::string_view tasks) {
    return putWith(rev, tasks, false);
}

Store::PutResult Store::putCompact(std::int64_t rev, std::string_view compactTasks) {
    return putWith(rev, compactTasks, true);
}

// The lock is held through the disk write, so of two puts naming the same revision only one can
// succeed. With the document at 7, the first put of 7 stores 8; the second gets back revision 8,
// false and no error, which marks a conflict rather than a failure.
Store::PutResult Store::putWith(std::int64_t rev, std::string_view tasks, bool compacted) {
    const std::lock_guard lock(mu_);
    if (rev != doc_.rev) {
        return {doc_, false, std::nullopt};
    }
    // Adding 1 to the largest int64 would be signed overflow, which is undefined.
    if (doc_.rev == INT64_MAX) {
        return {doc_, false, "revision " + std::to_string(doc_.rev) + " cannot be raised"};
    }
    // Filled only when the save succeeds, so a failed one leaves doc_ as it was.
    Snapshot next;
    if (auto error = save(doc_.rev + 1, tasks, compacted, next)) {
        return {doc_, false, std::move(error)};
    }
    doc_ = std::move(next);
    return {doc_, true, std::nullopt};
}

std::optional<std::string> Store::save(std::int64_t rev, std::string_view tasks, bool compacted,
                                       Snapshot& out) {
    const std::string dir = directoryOf(path_);
    if (auto error = makeDirectories(dir)) {
        return error;
    }
    // Done at most once per store, before its first replacement of the file, so later saves do not
    // overwrite the backup with newer data. It is best effort: a failed read or copy does not stop
    // the save.
    if (!backedUp_) {
        if (const ReadResult previous = readWholeFile(path_); previous.data) {
            writeWholeFile(path_ + ".bak", *previous.data, Sync::No);
        }
        backedUp_ = true;
    }
    // Text passed as compacted is framed without any check, so the caller must supply valid
    // compact JSON; other text is validated while it is compacted.
    auto body = compacted ? std::optional(frameDocument(rev, tasks)) : writeDocument(rev, tasks);
    if (!body) {
        return "encode document: tasks is not valid JSON";
    }
    const std::string tmp = path_ + ".tmp";
    // The file omits the final newline that the in-memory body keeps. This is a view into `body`,
    // so the body may be moved from only after the write.
    const std::string_view fileBytes = std::string_view(*body).substr(0, body->size() - 1);
    // Synced before the rename, so that after a crash the data file's name does not point at
    // content that never reached the disk. The temporary file sits in the same directory because
    // rename cannot cross file systems.
    if (auto error = writeWholeFile(tmp, fileBytes, Sync::Yes)) {
        return error;
    }
    if (std::rename(tmp.c_str(), path_.c_str()) != 0) {
        return systemError("rename", tmp + " " + path_, errno);
    }
    syncDirectory(dir);
    out = makeSnapshot(rev, std::move(*body));
    return std::nullopt;
}

}  // namespace zelvo
