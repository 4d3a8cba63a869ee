/*
 * Reads, creates and replaces files so that a failure at any step comes back as an Error instead
 * of a half-done result under the final name. replaceFile is the main path: it clears the
 * temporary name, lets writeNewFile create, fill and flush a file there, renames that over the
 * target and flushes the directory last. makeSecondName keeps the present content under another
 * name, and moveAside renames a file to a free name beside it. The order of flush, rename and
 * directory flush is what makes a replacement hold across a crash.
 */
#include "sys/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "sys/interrupted.hpp"
#include "sys/paths.hpp"
#include "sys/wall_clock.hpp"

namespace zelvo::sys {

namespace {

// Past this many moves aside within one second, something is wrong beyond a corrupt file.
constexpr int maxAsideNames = 100;

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Renames without replacing anything at `to`: EEXIST when the name is taken.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int err = errno;
    // EINVAL comes from a file system without the flag, ENOSYS from a kernel without the call.
    // Anything else, EEXIST included, is the real answer.
    if (err != EINVAL && err != ENOSYS) {
        return err;
    }
    // A file system without the flag: look first, then rename.
    struct stat st {};
    // lstat rather than stat, so that a symlink pointing nowhere still counts as a taken name.
    if (::lstat(to.c_str(), &st) == 0) {
        return EEXIST;
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::optional<Error> writeAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const ssize_t n = retryOnInterrupt([&] { return ::write(fd, data.data(), data.size()); });
        if (n < 0) {
            return errorOf("write", path, errno);
        }
        // A write may take less than it was offered: of 10 bytes with 4 taken, the next round
        // offers the remaining 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

std::optional<Error> writeAllAt(int fd, std::string_view data, std::uint64_t offset,
                                const std::string& path) {
    while (!data.empty()) {
        const ssize_t n = retryOnInterrupt(
            [&] { return ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)); });
        if (n < 0) {
            return errorOf("write", path, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        // Moves in step with the data: 4 of 10 bytes written at offset 100 leave 6 for offset 104.
        // pwrite does not move the descriptor's own position, so the offset has to be carried
        // here.
        offset += static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

std::optional<Error> readExactlyAt(int fd, char* out, std::size_t size, std::uint64_t offset,
                                   const std::string& path) {
    while (size > 0) {
        const ssize_t n =
            retryOnInterrupt([&] { return ::pread(fd, out, size, static_cast<off_t>(offset)); });
        if (n < 0) {
            return errorOf("read", path, errno);
        }
        if (n == 0) {
            return errorOf("read", path, EIO);  // shorter than it was a moment ago
        }
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

std::optional<Error> syncFile(int fd, const std::string& path) {
    if (::fsync(fd) != 0) {
        return errorOf("sync", path, errno);
    }
    return std::nullopt;
}

// Unlike fsync, fdatasync may leave out metadata that reading the data back does not need, such as
// the modification time; a changed size is still flushed.
std::optional<Error> syncFileData(int fd, const std::string& path) {
    if (::fdatasync(fd) != 0) {
        return errorOf("sync", path, errno);
    }
    return std::nullopt;
}

const char* specialFileKind(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    // Directories and symlinks also end up here. In readWholeFile a directory then fails at read
    // with EISDIR, and an unfollowed symlink fails at open with ELOOP.
    return nullptr;
}

Error notRegularError(const std::string& path, const char* kind) {
    return {EINVAL, "open " + path + ": not a regular file but " + kind};
}

FileRead readWholeFile(const std::string& path, Links links) {
    const bool follow = links == Links::follow;
    FileRead out;
    // Looked at before opening, because opening a device can itself have an effect. A failure here
    // is passed over: the open below meets the same trouble and reports it.
    if (::fstatat(AT_FDCWD, path.c_str(), &out.st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
        if (const char* kind = specialFileKind(out.st.st_mode)) {
            out.error = notRegularError(path, kind);
            return out;
        }
    }
    // O_NONBLOCK: a FIFO swapped in after the look above must not hold the caller.
    FileDescriptor fd(::open(
        path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW)));
    if (!fd.valid()) {
        out.error = errorOf("open", path, errno);
        return out;
    }
    if (::fstat(fd.get(), &out.st) != 0) {
        out.error = errorOf("stat", path, errno);
        return out;
    }
    // Asked again of the open descriptor, since the name may have come to mean another file after
    // the first look. From here on `st` describes the very file that is read.
    if (const char* kind = specialFileKind(out.st.st_mode)) {
        out.error = notRegularError(path, kind);
        return out;
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = retryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        // `data` is set only once the end is reached, so a failed read never passes for a short
        // file. An empty file gives an empty string, not an unset one.
        if (n == 0) {
            out.data = std::move(data);
            return out;
        }
        if (n < 0) {
            out.error = errorOf("read", path, errno);
            return out;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

Written writeNewFile(const std::string& path, std::string_view data, FileMode mode, Keep keep) {
    Written out;
    // With O_EXCL an existing name, even a symlink, fails with EEXIST. That is why `fail` is used
    // only after this point: what it unlinks was created here.
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(mode.bits)));
    if (!fd.valid()) {
        out.error = errorOf("open", path, errno);
        return out;
    }
    const auto fail = [&path, &out](Error error) {
        ::unlink(path.c_str());
        out.error = std::move(error);
        return std::move(out);
    };
    // The mode given to open is cut by the umask: 0666 under umask 022 becomes 0644. fchmod is
    // not, so an exact mode needs it.
    if (mode.exact && ::fchmod(fd.get(), static_cast<mode_t>(mode.bits)) != 0) {
        return fail(errorOf("chmod", path, errno));
    }
    if (auto error = writeAll(fd.get(), data, path)) {
        return fail(std::move(*error));
    }
    if (auto error = syncFile(fd.get(), path)) {
        return fail(std::move(*error));
    }
    // Taken after the last write, so that size and modification time are those of the finished
    // file.
    if (::fstat(fd.get(), &out.st) != 0) {
        return fail(errorOf("stat", path, errno));
    }
    if (keep == Keep::open) {
        out.fd = std::move(fd);
    } else if (const int err = fd.close(); err != 0) {
        return fail(errorOf("close", path, err));
    }
    return out;
}

// A name that is already gone counts as success.
std::optional<Error> removeStale(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return errorOf("remove", path, errno);
    }
    return std::nullopt;
}

Replaced replaceFile(const std::string& path, const std::string& temporary, std::string_view data,
                     FileMode mode, Keep keep) {
    Replaced out;
    // Whatever was planted under the temporary name goes: the new file is made anew.
    if (auto error = removeStale(temporary)) {
        out.error = std::move(error);
        return out;
    }
    Written written = writeNewFile(temporary, data, mode, keep);
    if (written.error) {
        out.error = std::move(written.error);
        return out;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        out.error = errorOf("rename", temporary + " " + path, errno);
        ::unlink(temporary.c_str());
        return out;
    }
    // Set before the directory is flushed: a result can carry both `renamed` and an error, meaning
    // that the new content is in place but its name may not survive a crash.
    out.renamed = true;
    out.st = written.st;
    out.fd = std::move(written.fd);
    out.error = syncDirectory(directoryOf(path));
    return out;
}

std::optional<Error> makeSecondName(const std::string& path, const std::string& target,
                                    const std::string& staging, FileMode copyMode) {
    if (auto error = removeStale(staging)) {
        return error;
    }
    // A hard link costs no copying and keeps the old content, because replaceFile puts a new file
    // under `path` and never writes into the old one. Where linking fails, the content is copied
    // instead.
    if (::link(path.c_str(), staging.c_str()) != 0) {
        FileRead previous = readWholeFile(path);
        if (!previous.data) {
            return std::move(previous.error);
        }
        if (Written copy = writeNewFile(staging, *previous.data, copyMode); copy.error) {
            return std::move(copy.error);
        }
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        const Error error = errorOf("rename", staging + " " + target, errno);
        ::unlink(staging.c_str());
        return error;
    }
    return std::nullopt;
}

MovedAside moveAside(const std::string& from, const std::tm& local) {
    const std::string base = from + ".corrupt-" + localStamp(local);
    for (int n = 1; n <= maxAsideNames; ++n) {
        // The first try has no number, so the names run base, base-2, base-3 and so on up to
        // base-100.
        const std::string to = n == 1 ? base : base + "-" + std::to_string(n);
        const int err = renameNoReplace(from, to);
        if (err == 0) {
            return {to, std::nullopt};
        }
        if (err != EEXIST) {
            return {std::nullopt, errorOf("rename", from + " " + to, err)};
        }
    }
    return {std::nullopt, Error{EEXIST, "rename " + from + ": no free name beside it"}};
}

std::optional<Error> makeDirectories(const std::string& dir, unsigned bits) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return std::nullopt;
        }
        return errorOf("mkdir", dir, ENOTDIR);
    }
    // Parents are made first: with only /a present, /a/b/c makes /a/b and then itself. A path that
    // is its own parent ends the recursion.
    if (const std::string parent = directoryOf(dir); parent != dir) {
        if (auto error = makeDirectories(parent, bits)) {
            return error;
        }
    }
    if (::mkdir(dir.c_str(), static_cast<mode_t>(bits)) != 0) {
        // Saved at once, since the stat inside isDirectory may overwrite errno.
        const int err = errno;
        // Someone else may have created it in the meantime.
        if (isDirectory(dir)) {
            return std::nullopt;
        }
        return errorOf("mkdir", dir, err);
    }
    return std::nullopt;
}

std::optional<Error> syncDirectory(const std::string& dir) {
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return errorOf("open", dir, errno);
    }
    // EINVAL means that the file system cannot flush a directory at all, which is not held against
    // the caller.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        return errorOf("sync", dir, errno);
    }
    return std::nullopt;
}

}  // namespace zelvo::sys
