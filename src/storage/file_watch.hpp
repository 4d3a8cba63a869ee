// Tells the store when its data file may have changed, so that a look at the file costs no system
// call while nothing happened. The file's directory is watched with inotify (the file replaced,
// deleted, written or touched under its name, and sync tools' conflict copies appearing beside
// it), and so is the file itself (written through another name: a hard link, or a descriptor
// opened before a rename). Whoever drives the watch reads its events as soon as its descriptor
// is readable: the server does that in the same event loop that reads the requests, so a request
// sent after a change was made finds the change marked.
//
// Where inotify cannot watch (no instance, no directory yet, the watch limit reached, or the
// directory deleted or moved away), the watch says so and the store looks with stat every time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sys/descriptor.hpp"

namespace zelvo {

class FileWatch {
  public:
    // Watches the file `name` in `directory`. Null when inotify is not to be had at all; a watch
    // whose directory cannot be watched yet is returned and reports every look as a change.
    static std::unique_ptr<FileWatch> start(std::string directory, std::string name);

    // Readable while events wait to be read.
    int descriptor() const { return inotify_.get(); }
    // Reads every waiting event, without blocking, and marks a change where one concerns the
    // file.
    void readEvents();

    // Whether the file may have changed since the last call, which takes the mark: true after
    // an event, and every time while the directory is not watched.
    bool takeChange() {
        return changed_.exchange(false, std::memory_order_acq_rel) ||
               !watching_.load(std::memory_order_acquire);
    }

    // Whether the file was written in place since the last call, which takes the mark. Its
    // stamp may not show it: a rewrite of the same size within one tick of the file system's
    // clock leaves size and modification time as they were. The server never writes the file
    // in place (it writes a new one and renames it), so this is always another program.
    bool takeWriteInPlace() { return writtenInPlace_.exchange(false, std::memory_order_acq_rel); }

    // The names of the conflict copies beside the file that were written in place (closed after
    // a write) since the last call, which takes them. Their directory does not show it.
    std::vector<std::string> takeCopiesWritten();

    // Makes the next takeChange() true: the last look could not settle what the file holds.
    void markChanged() { changed_.store(true, std::memory_order_release); }

    // Whether inotify watches the directory now.
    bool watching() const { return watching_.load(std::memory_order_acquire); }

    // Nothing reads the events any more: every look from now on is a change.
    void abandon();

    // Tries to watch the directory again if it is not watched; called once the directory is
    // known to exist (after a save made it). Cheap when it is watched.
    void rewatch();

  private:
    FileWatch(FileDescriptor inotify, std::string directory, std::string name);
    void handle(int wd, std::uint32_t mask, std::string_view name);  // with mu_ held
    bool watchDirectory();                                           // with mu_ held
    void watchFile();                                                // with mu_ held
    void forgetWatches();                                            // with mu_ held

    const FileDescriptor inotify_;
    const std::string directory_;
    const std::string name_;
    const std::string path_;
    std::atomic<bool> changed_ = false;
    std::atomic<bool> writtenInPlace_ = false;  // set before changed_, so it is seen with it
    std::atomic<bool> watching_ = false;
    std::mutex mu_;  // guards the watch descriptors and the names below
    std::vector<std::string> copiesWritten_;
    int directoryWd_ = -1;
    int fileWd_ = -1;
    bool abandoned_ = false;
};

// Whether `name` is a copy that a sync tool made of a file it could not merge (Syncthing's
// ".sync-conflict-", Dropbox's "conflicted copy").
bool isConflictCopyName(std::string_view name);

}  // namespace zelvo
