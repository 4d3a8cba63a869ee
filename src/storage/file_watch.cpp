#include "storage/file_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "sys/interrupted.hpp"

namespace zelvo {

namespace {

// Every change under the file's name: written and closed, replaced by a rename or moved away,
// created, deleted, touched or chmod-ed; and the directory itself going away. Not IN_MODIFY:
// the server's own saves write their temporary file here, a write at a time.
constexpr std::uint32_t directoryEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                          IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                          IN_ONLYDIR;
// The file's own inode, under whatever name it is written.
constexpr std::uint32_t fileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF;

}  // namespace

bool isConflictCopyName(std::string_view name) {
    return name.find(".sync-conflict-") != std::string_view::npos ||
           name.find("conflicted copy") != std::string_view::npos;
}

std::unique_ptr<FileWatch> FileWatch::start(std::string directory, std::string name) {
    FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.valid()) {
        return nullptr;
    }
    std::unique_ptr<FileWatch> watch(
        new FileWatch(std::move(inotify), std::move(directory), std::move(name)));
    const std::lock_guard lock(watch->mu_);
    if (watch->watchDirectory()) {
        watch->watchFile();
        watch->watching_ = true;
    }
    return watch;
}

FileWatch::FileWatch(FileDescriptor inotify, std::string directory, std::string name)
    : inotify_(std::move(inotify)),
      directory_(std::move(directory)),
      name_(std::move(name)),
      path_(directory_ == "/" ? "/" + name_ : directory_ + "/" + name_) {}

void FileWatch::abandon() {
    const std::lock_guard lock(mu_);
    abandoned_ = true;
    watching_ = false;
    forgetWatches();
}

void FileWatch::rewatch() {
    if (watching()) {
        return;
    }
    const std::lock_guard lock(mu_);
    if (abandoned_) {
        return;
    }
    forgetWatches();
    if (watchDirectory()) {
        watchFile();
        // Whatever happened while nothing watched is found by one more look.
        changed_ = true;
        watching_ = true;
    }
}

bool FileWatch::watchDirectory() {
    directoryWd_ = ::inotify_add_watch(inotify_.get(), directory_.c_str(), directoryEvents);
    return directoryWd_ >= 0;
}

// Moves the file watch to whatever inode now has the file's name; none when nothing has it.
void FileWatch::watchFile() {
    const int wd = ::inotify_add_watch(inotify_.get(), path_.c_str(), fileEvents);
    if (fileWd_ >= 0 && fileWd_ != wd) {
        ::inotify_rm_watch(inotify_.get(), fileWd_);
    }
    fileWd_ = wd;
}

void FileWatch::forgetWatches() {
    for (int* wd : {&directoryWd_, &fileWd_}) {
        if (*wd >= 0) {
            ::inotify_rm_watch(inotify_.get(), *wd);
            *wd = -1;
        }
    }
}

std::vector<std::string> FileWatch::takeCopiesWritten() {
    const std::lock_guard lock(mu_);
    return std::exchange(copiesWritten_, {});
}

void FileWatch::readEvents() {
    // Aligned for the events laid out in it.
    alignas(inotify_event) char buffer[16 * 1024];
    const std::lock_guard lock(mu_);
    for (;;) {
        const ssize_t n =
            sys::retryOnInterrupt([&] { return ::read(inotify_.get(), buffer, sizeof buffer); });
        if (n <= 0) {
            return;  // EAGAIN: all read
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string_view name =
                event->len > 0 ? std::string_view(event->name) : std::string_view();
            handle(event->wd, event->mask, name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void FileWatch::handle(int wd, std::uint32_t mask, std::string_view name) {
    if ((mask & IN_Q_OVERFLOW) != 0) {
        changed_ = true;  // events were lost
        return;
    }
    if (wd == directoryWd_ && wd >= 0) {
        if ((mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
            // The name no longer leads here: look with stat until a save makes the directory
            // again (see rewatch).
            watching_ = false;
            forgetWatches();
            changed_ = true;
        } else if (name == name_) {
            if ((mask & IN_CLOSE_WRITE) != 0) {
                writtenInPlace_ = true;
            }
            // The file watch moves first: a write through another name after a look that this
            // change caused is then seen too.
            if ((mask & (IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) != 0) {
                watchFile();
            }
            changed_ = true;
        } else if ((mask & (IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE)) != 0 &&
                   isConflictCopyName(name)) {
            // A copy rewritten where it lies (as an editor saves it) may read as a board now.
            if ((mask & IN_CLOSE_WRITE) != 0 &&
                std::find(copiesWritten_.begin(), copiesWritten_.end(), name) ==
                    copiesWritten_.end()) {
                copiesWritten_.emplace_back(name);
            }
            changed_ = true;
        }
    } else if (wd == fileWd_ && wd >= 0) {
        if ((mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0) {
            writtenInPlace_ = true;
        }
        changed_ = true;
        if ((mask & IN_IGNORED) != 0) {
            fileWd_ = -1;  // the inode is gone
        }
    }
    // Anything else is about a watch already moved on.
}

}  // namespace zelvo
