/*
 * Checks that a watch on a directory reports what happens to the data file and to conflict copies
 * beside it, and stays quiet about other files. The helpers stand in for the server's loop: they
 * poll the watch's descriptor, read its events and then ask takeChange. Each test changes real
 * files under a temporary root. The later tests cover losing the directory, watching it again and
 * giving the watch up for good; while unwatched, every look must count as a change.
 */
#include "storage/file_watch.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "test_files.hpp"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test_files::writeFile;
using namespace std::chrono_literals;

// Drives the watch as the server does: its events are read once its descriptor is readable.
// Returns when something was read or `limit` passed.
void drive(FileWatch& watch, std::chrono::milliseconds limit) {
    pollfd p{watch.descriptor(), POLLIN, 0};
    // A timeout (0) and a failed or interrupted poll (-1) are treated alike: nothing is read, and
    // the caller's loop decides whether to go on.
    if (::poll(&p, 1, static_cast<int>(limit.count())) > 0) {
        watch.readEvents();
    }
}

// Waits for the watch to report a change; false when none came within a generous limit.
bool changeArrives(FileWatch& watch) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        // Asked before waiting, so a change that is already noted returns at once without a poll.
        if (watch.takeChange()) {
            return true;
        }
        drive(watch, 100ms);
    }
    return false;
}

// Whether the directory is still watched once the events waiting have been read.
bool stillWatching(FileWatch& watch) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    // Ends as soon as the watch is lost. For a watch that stays alive it takes the full five
    // seconds, so it suits tests that expect the loss.
    while (watch.watching() && std::chrono::steady_clock::now() < end) {
        drive(watch, 100ms);
    }
    return watch.watching();
}

// Proves that nothing is reported: events are readable within microseconds of the change, so a
// quiet watch after this bounded wait saw nothing.
bool staysQuiet(FileWatch& watch) {
    const auto end = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < end) {
        drive(watch, 20ms);
    }
    // Changes are noted while the loop reads events, so a single look at the end covers the whole
    // wait.
    return !watch.takeChange();
}

class FileWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both directories lie under one root and thus on one filesystem; a rename between them
        // would fail otherwise. The root also outlives dir, which some tests delete or move.
        root = test_files::makeTempDir("zelvo-watch");
        dir = root + "/data";
        fs::create_directory(dir);
        other = root + "/elsewhere";
        fs::create_directory(other);
        path = dir + "/tasks.json";
    }
    void TearDown() override { fs::remove_all(root); }

    std::unique_ptr<FileWatch> watchFile() {
        auto watch = FileWatch::start(dir, "tasks.json");
        EXPECT_TRUE(watch);
        return watch;
    }

  public:
    // The changes in the tables below make their own changes through these.
    std::string root, dir, other, path;
};

TEST_F(FileWatchTest, EveryChangeToTheFileIsReported) {
    const struct {
        const char* what;
        std::function<void(FileWatchTest&)> change;
    } cases[] = {
        {"rewritten in place", [](FileWatchTest& t) { writeFile(t.path, "{}"); }},
        {"replaced by a rename beside it",
         [](FileWatchTest& t) {
             // Prepared under another name and renamed over the file, so the path afterwards leads
             // to a new inode, as after an atomic save.
             writeFile(t.path + ".new", "{}");
             fs::rename(t.path + ".new", t.path);
         }},
        {"moved in from another directory",
         [](FileWatchTest& t) {
             writeFile(t.other + "/incoming", "{}");
             fs::rename(t.other + "/incoming", t.path);
         }},
        {"deleted", [](FileWatchTest& t) { fs::remove(t.path); }},
        {"moved away", [](FileWatchTest& t) { fs::rename(t.path, t.other + "/gone"); }},
        {"touched", [](FileWatchTest& t) { ASSERT_EQ(::utimes(t.path.c_str(), nullptr), 0); }},
        {"chmod-ed", [](FileWatchTest& t) { fs::permissions(t.path, fs::perms::owner_read); }},
        {"written through a hard link elsewhere",
         [](FileWatchTest& t) {
             // The link is made before the watch starts (see below); only the write is seen.
             std::ofstream out(t.other + "/link", std::ios::binary | std::ios::app);
             // The byte sits in the stream's buffer until out is destroyed at the end of the
             // lambda; that is when the file changes.
             out << " ";
         }},
        {"a sync tool's conflict copy appears",
         [](FileWatchTest& t) {
             writeFile(t.dir + "/tasks.sync-conflict-20261216-101010-ABCDEFG.json", "{}");
         }},
        {"a conflict copy is moved in",
         [](FileWatchTest& t) {
             writeFile(t.other + "/copy", "{}");
             fs::rename(t.other + "/copy",
                        t.dir + "/tasks (Jane's conflicted copy 2026-12-16).json");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both directories are rebuilt for each case, since the one before may have deleted, moved
        // or locked the file.
        fs::remove_all(dir);
        fs::remove_all(other);
        fs::create_directory(dir);
        fs::create_directory(other);
        writeFile(path, R"({"rev":1,"tasks":[]})");
        // Made before the watch starts because a new link changes the file's link count, which
        // would itself be reported.
        fs::create_hard_link(path, other + "/link");
        const auto watch = watchFile();
        ASSERT_TRUE(watch->watching());
        EXPECT_FALSE(watch->takeChange()) << "a change reported before anything happened";
        c.change(*this);
        EXPECT_TRUE(changeArrives(*watch));
    }
}

TEST_F(FileWatchTest, OtherFilesInTheDirectoryAreNotAChange) {
    writeFile(path, "{}");
    const auto watch = watchFile();
    // None of these steps touches the name tasks.json, though several names begin with it.
    // Matching by prefix would report them.
    writeFile(dir + "/tasks.json.tmp", "a save's temporary file, written and closed");
    fs::rename(dir + "/tasks.json.tmp", dir + "/tasks.json.bak");
    writeFile(dir + "/notes.txt", "x");
    fs::remove(dir + "/notes.txt");
    writeFile(dir + "/tasks.json.corrupt-20261216-101010", "{");
    EXPECT_TRUE(staysQuiet(*watch));
    EXPECT_TRUE(watch->watching());
}

TEST_F(FileWatchTest, TheWatchFollowsTheFileAcrossReplacements) {
    writeFile(path, "{}");
    const auto watch = watchFile();
    // Replaced twice: the watch is on the newest file, not on the one first seen.
    for (int i = 0; i < 2; ++i) {
        writeFile(path + ".new", "{}");
        fs::rename(path + ".new", path);
        // Each replacement is taken before the next, so that both are seen on their own.
        ASSERT_TRUE(changeArrives(*watch));
    }
    // The link lies outside the watched directory, so a write through it raises no event for the
    // directory. It is noticed only if the watch is on the file's current inode.
    fs::create_hard_link(path, other + "/link");
    ASSERT_TRUE(changeArrives(*watch));  // its link count changed
    {
        std::ofstream out(other + "/link", std::ios::binary | std::ios::app);
        out << " ";
    }
    EXPECT_TRUE(changeArrives(*watch));
}

TEST_F(FileWatchTest, AFileCreatedAfterTheStartIsWatched) {
    // The file does not exist yet: the watch must start on the directory alone, report nothing and
    // pick the file up once it is created.
    const auto watch = watchFile();
    ASSERT_TRUE(watch->watching());
    EXPECT_FALSE(watch->takeChange());
    writeFile(path, "{}");
    ASSERT_TRUE(changeArrives(*watch));
    fs::create_hard_link(path, other + "/link");
    ASSERT_TRUE(changeArrives(*watch));
    {
        std::ofstream out(other + "/link", std::ios::binary | std::ios::app);
        out << " ";
    }
    EXPECT_TRUE(changeArrives(*watch));
}

TEST_F(FileWatchTest, WithoutItsDirectoryEveryLookIsAChangeUntilRewatched) {
    const struct {
        const char* what;
        std::function<void(FileWatchTest&)> loseDirectory;
    } cases[] = {
        {"missing at the start", [](FileWatchTest&) {}},
        {"deleted", [](FileWatchTest& t) { fs::remove_all(t.dir); }},
        {"moved away", [](FileWatchTest& t) { fs::rename(t.dir, t.other + "/moved"); }},
        {"replaced by another directory",
         [](FileWatchTest& t) {
             fs::create_directory(t.other + "/new");
             // The old directory is moved out before the new one takes its name. The path exists
             // again afterwards, but the watch was on the directory that left, so it must count as
             // lost.
             fs::rename(t.dir, t.other + "/old");
             fs::rename(t.other + "/new", t.dir);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::remove_all(other);
        fs::create_directory(other);
        const bool atStart = std::string(c.what) == "missing at the start";
        if (!atStart) {
            fs::create_directory(dir);
        }
        const auto watch = watchFile();
        ASSERT_EQ(watch->watching(), !atStart);
        c.loseDirectory(*this);
        // The loss shows once the waiting events are read, so the helper drives the watch until it
        // notices.
        ASSERT_FALSE(stillWatching(*watch));
        // Several looks in a row, because without a watch a change must not be used up by asking.
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(watch->takeChange()) << "look " << i;
        }

        fs::create_directories(dir);
        // The directory must be back before this call. It leaves exactly one change pending, for
        // whatever happened meanwhile, and from then on takeChange answers from events again.
        watch->rewatch();
        ASSERT_TRUE(watch->watching());
        EXPECT_TRUE(watch->takeChange()) << "what happened unwatched is looked at once";
        EXPECT_FALSE(watch->takeChange());
        writeFile(path, "{}");
        EXPECT_TRUE(changeArrives(*watch));
    }
}

TEST_F(FileWatchTest, AWatchNothingDrivesAnyMoreReportsEveryLook) {
    writeFile(path, "{}");
    const auto watch = watchFile();
    ASSERT_TRUE(watch->watching());
    // Giving up is final: unlike a lost directory, it is not undone by rewatch, although the
    // directory is still there.
    watch->abandon();
    EXPECT_FALSE(watch->watching());
    watch->rewatch();
    EXPECT_FALSE(watch->watching()) << "nothing would read its events";
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(watch->takeChange()) << "look " << i;
    }
}

TEST(ConflictCopyName, SyncToolsNamingOnly) {
    // This form takes the name alone, without the data file's name to compare with. The word
    // "conflict" is not enough; the sync tools' full pattern is needed.
    EXPECT_TRUE(isConflictCopyName("tasks.sync-conflict-20261216-101010-ABCDEFG.json"));
    EXPECT_TRUE(isConflictCopyName("tasks (Jane's conflicted copy 2026-12-16).json"));
    EXPECT_FALSE(isConflictCopyName("tasks.json"));
    EXPECT_FALSE(isConflictCopyName("tasks.json.bak"));
    EXPECT_FALSE(isConflictCopyName("conflict.json"));
}

}  // namespace
}  // namespace zelvo
