// The file work of the server, each operation written once: reading a whole file, writing a new
// one, flushing a descriptor, replacing a file durably, giving a file a second name, moving a file
// aside under a stamped name, making a directory with its ancestors and flushing a directory.
// Every failure comes back as a sys::Error, in the words the console shows; nothing here prints.
//
// Durability: a file's bytes count as written only after an fsync of the descriptor that wrote
// them succeeded, and a new name only after an fsync of its directory. A failed fsync is never
// tried again on the same descriptor: after a failed write-back the kernel may already have
// marked the pages clean, so a second fsync could succeed without the bytes being on the device.
// The caller still holds the bytes and writes them anew into a new file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "sys/descriptor.hpp"
#include "sys/error.hpp"

namespace zelvo::sys {

// --- descriptors ---------------------------------------------------------------------------------

// All of `data` written to `fd`, at its position or, with `offset`, from there on.
std::optional<Error> writeAll(int fd, std::string_view data, const std::string& path);
std::optional<Error> writeAllAt(int fd, std::string_view data, std::uint64_t offset,
                                const std::string& path);
// Exactly `size` bytes from `offset`; an end of file before them is an error (EIO).
std::optional<Error> readExactlyAt(int fd, char* out, std::size_t size, std::uint64_t offset,
                                   const std::string& path);

// Flushes what was written through `fd` to the device: syncFile with the file's metadata
// (fsync), syncFileData with only what reading the bytes back needs (fdatasync). Never tried
// again on the same descriptor after a failure (see above). "sync path: reason".
std::optional<Error> syncFile(int fd, const std::string& path);
std::optional<Error> syncFileData(int fd, const std::string& path);

// --- reading -------------------------------------------------------------------------------------

// A FIFO, a socket or a device: a kind of file that is never read, since opening a FIFO waits
// for a writer and a device could do anything. nullptr for a regular file or a directory (whose
// read fails with its own error).
const char* specialFileKind(mode_t mode);
// "open path: not a regular file but <kind>".
Error notRegularError(const std::string& path, const char* kind);

struct FileRead {
    std::optional<std::string> data;
    std::optional<Error> error;  // when data is not set; code ENOENT: no file there
    struct stat st {};           // of the file read, taken before its first byte
    bool missing() const { return error && error->code == ENOENT; }
};

enum class Links { follow, refuse };
// The whole file at `path`. A special file is refused (EINVAL) without being opened for reading;
// with Links::refuse a symlink at `path` fails (ELOOP) instead of being followed.
FileRead readWholeFile(const std::string& path, Links links = Links::follow);

// --- writing -------------------------------------------------------------------------------------

// The mode of a new file: `bits` under the umask, or with `exact` these bits whatever the umask
// (the file stands in for one that had them).
struct FileMode {
    unsigned bits = 0644;
    bool exact = false;
};

struct Written {
    std::optional<Error> error;
    struct stat st {};  // of the new file, once written
    FileDescriptor fd;  // the new file, open for reading and writing, when asked to keep it
};

enum class Keep { closed, open };
// Writes `data` as a new file at `path`, created anew (a name that is taken, a symlink above
// all, is an error, never written through) and flushed to the device. On any failure the new
// file is removed again, so that a full disk keeps no fragment.
Written writeNewFile(const std::string& path, std::string_view data, FileMode mode,
                     Keep keep = Keep::closed);

// Removes what stands at `path` (a leftover of an earlier write, or a file whose bytes are kept
// elsewhere now), so that a file can be made there anew; nothing there is no error.
std::optional<Error> removeStale(const std::string& path);

struct Replaced {
    std::optional<Error> error;
    // The rename was made: the new bytes stand at the target, even when `error` says that its
    // directory could not be flushed (the new name may then not survive a crash, the old one
    // may come back).
    bool renamed = false;
    struct stat st {};  // of the new file
    FileDescriptor fd;  // the new file when asked to keep it open
};

// Replaces the file at `path` with `data`, durably: a new file at `temporary` (beside `path`, on
// the same file system), flushed, renamed over `path`, and the directory flushed. The target
// keeps its old bytes whole until the rename; any failure before it leaves the target as it
// was and no temporary file.
Replaced replaceFile(const std::string& path, const std::string& temporary, std::string_view data,
                     FileMode mode, Keep keep = Keep::closed);

// --- names ---------------------------------------------------------------------------------------

// Makes `target` a second name of the file at `path`, in one step: a hard link made at `staging`
// (beside both, on the same file system) or, where no link can be made, a flushed copy of the
// file with `copyMode`, then renamed over `target`. On any failure `target` stays as it was and
// nothing is left at `staging`. The directory is not flushed.
std::optional<Error> makeSecondName(const std::string& path, const std::string& target,
                                    const std::string& staging, FileMode copyMode);

struct MovedAside {
    std::optional<std::string> to;  // the name it went to, when moved
    std::optional<Error> error;
};

// Renames `from` to `from` + ".corrupt-" + the local time as YYYYMMDD-HHMMSS, never over
// anything: when that name is taken (a second move within the same second) the next free one of
// "-2", "-3" … after it.
MovedAside moveAside(const std::string& from, const std::tm& local);

// Creates `dir` and each missing ancestor with mode `bits` (under the umask). A directory that
// another process made meanwhile is no error; something else under one of the names is
// (ENOTDIR).
std::optional<Error> makeDirectories(const std::string& dir, unsigned bits = 0755);

// Makes the entries made or renamed in `dir` durable. A file system that cannot flush a
// directory at all (EINVAL) has nothing to flush; any other failure is an error.
std::optional<Error> syncDirectory(const std::string& dir);

}  // namespace zelvo::sys
