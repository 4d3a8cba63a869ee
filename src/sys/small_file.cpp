/*
 * Replaces and reads small files whole, and makes the directories they lie in. A replacement goes
 * through a temporary beside the target: clear the old one, create, set the mode, write, flush,
 * close, rename. Each step must succeed before the next, and a failure after the creation removes
 * the temporary again. Failures come back as text naming the operation, the path and the reason.
 */
#include "sys/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/descriptor.hpp"
#include "sys/paths.hpp"

namespace zelvo {

namespace {

std::string failure(std::string_view op, const std::string& path, int err) {
    return std::string(op) + " " + path + ": " + std::strerror(err);
}

// A write may take only part of the text, so the loop goes on from `done`. On false, errno still
// holds the reason for the caller.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> makeDirectories(const std::string& dir, mode_t mode) {
    if (dir.empty() || dir == "/" || dir == ".") {
        return std::nullopt;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? std::nullopt : std::optional(failure("mkdir", dir, ENOTDIR));
    }
    // Ancestors come first, as mkdir makes only the last element. The recursion ends at an
    // existing directory, "/" or ".", the last being what directoryOf() gives for a plain relative
    // name.
    if (auto parent = makeDirectories(directoryOf(dir), mode)) {
        return parent;
    }
    // EEXIST means that the name appeared between the stat and this call, for instance through
    // another process making the same directory.
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
        return failure("mkdir", dir, errno);
    }
    syncDirectory(directoryOf(dir));
    return std::nullopt;
}

std::optional<std::string> replaceSmallFile(const std::string& path, const std::string& text,
                                            mode_t mode) {
    const std::string temporary = path + ".tmp";
    // A leftover or planted temporary is replaced, never followed or reused.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        return failure("remove", temporary, errno);
    }
    FileDescriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
        return failure("create", temporary, errno);
    }
    // `err` is taken by value, so errno is read before close and unlink can change it.
    auto abandon = [&](std::string_view op, int err) {
        fd.close();
        ::unlink(temporary.c_str());
        return failure(op, temporary, err);
    };
    // The mode given is the mode meant: a key file must not be wider than 0600 whatever the umask.
    if (::fchmod(fd.get(), mode) != 0) {
        return abandon("chmod", errno);
    }
    if (!writeAll(fd.get(), text)) {
        return abandon("write", errno);
    }
    // The flush must precede the rename, or a crash could leave the target's name on a file whose
    // bytes never reached the device.
    if (::fsync(fd.get()) != 0) {
        return abandon("fsync", errno);
    }
    if (const int err = fd.close(); err != 0) {
        ::unlink(temporary.c_str());
        return failure("close", temporary, err);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        return failure("rename", path, err);
    }
    syncDirectory(directoryOf(path));
    return std::nullopt;
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit,
                                         std::string& error) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type check below then
    // refuses it. O_NOFOLLOW makes a symlink as the last element fail.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        // A missing file leaves `error` untouched, so the caller must pass it in empty to tell
        // absence from failure.
        if (errno != ENOENT) {
            error = failure("open", path, errno);
        }
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "read " + path + ": not a regular file";
        return std::nullopt;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = failure("read", path, errno);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
        // Checked after each block, so a file of exactly `limit` bytes passes and the text never
        // exceeds the limit by more than one block: with 10000, the third full block makes 12288
        // and is refused.
        if (text.size() > limit) {
            error = "read " + path + ": file too large";
            return std::nullopt;
        }
    }
    return text;
}

}  // namespace zelvo
