// The task document store: one {rev, tasks} document in memory, kept in one JSON data file that
// is only ever replaced whole (temporary file, flush, rename), with a once-per-process backup and
// quarantine of a file that cannot be read as a document.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

class Store {
  public:
    // One immutable revision of the document. `body` is its written form,
    // {"rev":N,"tasks":...} followed by a line feed, shared and never changed in place.
    struct Snapshot {
        std::int64_t rev = 0;
        std::shared_ptr<const std::string> body;
        std::string_view tasks() const;  // the compacted tasks text inside body
    };

    struct PutResult {
        Snapshot doc;  // the new document if accepted, else the current one
        bool accepted = false;
        std::optional<std::string> error;  // a failed save; doc is then the current one
    };

    // newStore's three outcomes: store alone (loaded or missing file); store and error (corrupt
    // file moved aside, `error` is the notice); no store and error (the file cannot be read).
    struct Opened {
        std::unique_ptr<Store> store;
        std::optional<std::string> error;
    };

    using LocalClock = std::function<std::tm()>;
    static std::tm localNow();

    static Opened newStore(std::string path, const LocalClock& clock = localNow);

    Snapshot get() const;
    PutResult put(std::int64_t rev, std::string_view tasks);
    // As put, for tasks text already in the form json::appendCompact writes (what a decoded
    // json::Document holds): it is framed as it stands, without a second pass over it. Text that
    // is not such a form is a caller's error and would be stored as given.
    PutResult putCompact(std::int64_t rev, std::string_view compactTasks);

    const std::string& path() const { return path_; }

  private:
    explicit Store(std::string path);
    PutResult putWith(std::int64_t rev, std::string_view tasks, bool compacted);
    std::optional<std::string> save(std::int64_t rev, std::string_view tasks, bool compacted,
                                    Snapshot& out);

    mutable std::mutex mu_;
    const std::string path_;
    Snapshot doc_;
    bool backedUp_ = false;
};

// The written form of a document: {"rev":N,"tasks":<compacted tasks>} and a line feed, or
// nullopt when `tasks` is not valid JSON.
std::optional<std::string> writeDocument(std::int64_t rev, std::string_view tasks);

}  // namespace zelvo
