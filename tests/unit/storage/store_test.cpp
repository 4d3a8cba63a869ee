/*
 * Runs Store against real files in a temporary directory and compares three things after a step:
 * the snapshot in memory, the bytes of the data file, and side files such as the backup, the
 * temporary file and a quarantined original. A test sets `path`, opens a store through the fixture
 * and then drives it with get() and put(). The revision ties the calls together: a save names the
 * revision it was based on, and an accepted one moves the document to the next. Later tests add
 * outside writers, a directory watch, a slow listener, conflict copies and flushes that fail,
 * where what memory and disk hold may differ for a while.
 */
#include "storage/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "document/written_form.hpp"
#include "json/json.hpp"
#include "sync_faults.hpp"
#include "test_files.hpp"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test_files::readFile;
using test_files::writeFile;

// The clock handed to the store, so that the quarantine name is known in advance. tm_year counts
// from 1900 and tm_mon from 0, so month 2 is March and the stamp reads 20260302-090507.
std::tm fixedTime() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 2;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    return t;
}

// What fixedTime() turns into when a corrupt file is moved aside. The two must change together, as
// must the name inside `notice`.
const std::string quarantineSuffix = ".corrupt-20260302-090507";
// The message names the moved file by its base name, without the directory, so it fits only tests
// that keep the fixture's default tasks.json.
const std::string notice =
    "데이터 파일이 손상되어 tasks.json.corrupt-20260302-090507 로 옮겨두고 새로 시작합니다";

// Gives a test its own directory, removed with all its contents afterwards. `path` is just a name
// at first: no data file exists until a test writes one or a save makes it.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = test_files::makeTempDir("zelvo-store");
        path = dir + "/tasks.json";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Reads `path` at the time of the call, so a test that wants another location assigns `path`
    // before opening. Calling it again on the same path stands for a new run of the program.
    Store::Opened open() const { return Store::newStore(path, fixedTime); }

    // For opens that must succeed without a message. The expectation does not end the test, so a
    // null store can still come back; that is why callers assert the result before using it. A
    // quarantine also sets the error, so those tests use open() instead.
    std::unique_ptr<Store> openOk() const {
        auto opened = open();
        EXPECT_FALSE(opened.error) << *opened.error;
        return std::move(opened.store);
    }

    std::string dir;
    std::string path;
};

// A missing file, even under missing directories, is a normal start and no error: the document
// begins at revision 1 with an empty list.
TEST_F(StoreTest, FreshStartWithoutFile) {
    path = dir + "/a/b/tasks.json";
    const auto store = openOk();
    ASSERT_TRUE(store);
    const auto doc = store->get();
    EXPECT_EQ(doc.rev, 1);
    EXPECT_EQ(doc.tasks(), "[]");
    // The body in memory ends in a newline. The data file is written without it, which is why
    // later tests cut off the last character before comparing the two.
    EXPECT_EQ(*doc.body, "{\"rev\":1,\"tasks\":[]}\n");
    EXPECT_FALSE(fs::exists(dir + "/a")) << "nothing is created before the first save";
}

TEST_F(StoreTest, LoadRules) {
    struct Case {
        std::string file;
        std::int64_t rev;
        std::string tasks;
    };
    const Case cases[] = {
        {R"({"rev":5,"tasks":[1,2]})", 5, "[1,2]"},
        {R"({"rev":0,"tasks":[]})", 1, "[]"},
        {R"({"rev":-3,"tasks":[]})", 1, "[]"},
        {R"({"rev":null,"tasks":[]})", 1, "[]"},
        {R"({"tasks":"x"})", 1, R"("x")"},
        {R"({"rev":3,"tasks":null})", 3, "null"},
        {R"({"REV":4,"Tasks":{"a":1}})", 4, R"({"a":1})"},
        {R"({"rev":9223372036854775807,"tasks":1})", INT64_MAX, "1"},
        {R"({"rev":2,"other":{"x":[true]},"tasks":[],"rev":6})", 6, "[]"},
        {"\n\t{ \"rev\" : 7 ,\r\n  \"tasks\" : [ {\"t\": \"a b\"} , 2 ]\n}\n  ", 7,
         R"([{"t":"a b"},2])"},
        {R"({"rev":2,"tasks":["<&>"]})", 2, R"(["\u003c\u0026\u003e"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(path, c.file);
        const auto store = openOk();
        ASSERT_TRUE(store);
        const auto doc = store->get();
        EXPECT_EQ(doc.rev, c.rev);
        EXPECT_EQ(doc.tasks(), c.tasks);
        // The body is built from the normalised revision and text, not from the file's bytes: a
        // file with revision -3 is served as revision 1 while the file itself still says -3.
        EXPECT_EQ(*doc.body, "{\"rev\":" + std::to_string(c.rev) + ",\"tasks\":" + c.tasks + "}\n");
        EXPECT_EQ(readFile(path), c.file) << "loading leaves the file alone";
    }
}

TEST_F(StoreTest, PrettyFileIsWrittenCompactOnNextSave) {
    writeFile(path,
              "{\n  \"rev\": 4,\n  \"tasks\": [\n    {\"title\": \"보고서 <초안>\"}\n  ]\n}\n");
    const auto store = openOk();
    ASSERT_TRUE(store);
    const auto loaded = store->get();
    const auto result = store->put(4, loaded.tasks());
    ASSERT_TRUE(result.accepted);
    EXPECT_EQ(readFile(path), R"({"rev":5,"tasks":[{"title":"보고서 \u003c초안\u003e"}]})");
}

TEST_F(StoreTest, CorruptFilesAreMovedAside) {
    // Each row must be refused as a whole: no `tasks` key, a root that is no object, empty or
    // blank input, a byte order mark, text after the object, a revision that is not a plain
    // integer, or broken JSON, even under a key that would be ignored. 1e2 is refused although its
    // value is whole, and 9223372036854775808 is one more than the largest revision LoadRules
    // accepts.
    const std::string corrupt[] = {
        R"({"rev":1})",
        "null",
        "[]",
        R"("text")",
        "",
        "   \n",
        "\xEF\xBB\xBF{\"rev\":1,\"tasks\":[]}",
        R"({"rev":1,"tasks":[]} x)",
        R"({"rev":1,"tasks":[]}{})",
        R"({"rev":"1","tasks":[]})",
        R"({"rev":1.5,"tasks":[]})",
        R"({"rev":1e2,"tasks":[]})",
        R"({"rev":true,"tasks":[]})",
        R"({"rev":9223372036854775808,"tasks":[]})",
        R"({"rev":1,"tasks":[1,]})",
        R"({"rev":1,"junk":[1,],"tasks":[]})",
        R"({"rev":1,"tasks":[])",
    };
    for (const std::string& bytes : corrupt) {
        SCOPED_TRACE(bytes);
        writeFile(path, bytes);
        auto opened = open();
        // Here a store and an error come together: the error is a notice for the user, and the
        // store is usable and starts empty at revision 1. An error without a store means that
        // opening failed.
        ASSERT_TRUE(opened.store);
        ASSERT_TRUE(opened.error);
        EXPECT_EQ(*opened.error, notice);
        EXPECT_EQ(opened.store->get().rev, 1);
        EXPECT_EQ(opened.store->get().tasks(), "[]");
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(readFile(path + quarantineSuffix), bytes);
        // Frees the name for the next row. The clock stands still, so a file left here would push
        // the next quarantine to the name ending in -2.
        fs::remove(path + quarantineSuffix);
    }
}

TEST_F(StoreTest, QuarantineUnderATakenNameTakesTheNextOne) {
    writeFile(path, "{broken");
    // An earlier move within the same second, and something else under its name.
    fs::create_directories(path + quarantineSuffix + "/keep");
    auto opened = open();
    ASSERT_TRUE(opened.store);
    ASSERT_TRUE(opened.error);
    EXPECT_EQ(*opened.error,
              "데이터 파일이 손상되어 tasks.json.corrupt-20260302-090507-2 로 옮겨두고 새로 "
              "시작합니다");
    // The taken name is a directory with something in it, so the search for a free name has to
    // count anything that exists there, not just files. The counter starts at 2.
    EXPECT_EQ(readFile(path + quarantineSuffix + "-2"), "{broken");
    EXPECT_TRUE(fs::exists(path + quarantineSuffix + "/keep"));
}

TEST_F(StoreTest, FailedQuarantineGivesNoStoreAndLeavesTheFileAsItWas) {
    // A name that the stamp makes too long for the directory: the move cannot be made.
    path = dir + "/" + std::string(240, 't');
    // The name alone fits, but the suffix adds 24 characters: 240 + 24 = 264, over the usual limit
    // of 255 bytes for one name. Writing the file works and the rename fails.
    writeFile(path, "{broken");
    const auto before = fs::last_write_time(path);
    auto opened = open();
    EXPECT_FALSE(opened.store);
    ASSERT_TRUE(opened.error);
    // rfind with position 0 can match only at the start, so this is a prefix check; more text may
    // follow the part compared.
    EXPECT_EQ(opened.error->rfind("cannot move the corrupt data file aside: rename " + path + " " +
                                      path + quarantineSuffix + ": file name too long",
                                  0),
              0u)
        << *opened.error;
    EXPECT_EQ(readFile(path), "{broken");
    EXPECT_EQ(fs::last_write_time(path), before);
}

// Once the corrupt file is moved away there is nothing at `path` to back up, so the first save
// must not touch a .bak that may hold the last good board.
TEST_F(StoreTest, MovedCorruptFileLeavesAnOlderBackupAlone) {
    writeFile(path, "{broken");
    writeFile(path + ".bak", "older backup");
    auto opened = open();
    ASSERT_TRUE(opened.store);
    ASSERT_TRUE(opened.store->put(1, "[1]").accepted);
    EXPECT_EQ(readFile(path + ".bak"), "older backup");
}

TEST_F(StoreTest, UnreadableFileGivesNoStore) {
    struct Case {
        std::string name;
        std::string path;
        std::string error;
    };
    fs::create_directory(dir + "/tasks.json");
    writeFile(dir + "/plain", "x");
    // The verb in the message tells which step failed. A directory can be opened for reading and
    // fails at the read; a path that leads through a regular file fails at the open already.
    const Case cases[] = {
        {"directory at the path", dir + "/tasks.json",
         "read " + dir + "/tasks.json: is a directory"},
        {"path through a regular file", dir + "/plain/tasks.json",
         "open " + dir + "/plain/tasks.json: not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither case may be treated as corrupt or as a fresh start: the content is unknown, so
        // no store is handed out that could later save over it.
        const auto opened = Store::newStore(c.path, fixedTime);
        EXPECT_FALSE(opened.store);
        ASSERT_TRUE(opened.error);
        EXPECT_EQ(*opened.error, c.error);
    }
    EXPECT_TRUE(fs::is_directory(dir + "/tasks.json")) << "nothing is moved aside";
}

TEST_F(StoreTest, PutAcceptsOnlyTheCurrentRevision) {
    path = dir + "/new/sub/tasks.json";
    const auto store = openOk();
    ASSERT_TRUE(store);

    // The spaced input shows that put() compacts the text itself, and the missing directories show
    // that the first save makes them.
    const auto first = store->put(1, " [ {\"a\" : 1} ] ");
    EXPECT_TRUE(first.accepted);
    EXPECT_FALSE(first.error);
    EXPECT_EQ(first.doc.rev, 2);
    EXPECT_EQ(first.doc.tasks(), R"([{"a":1}])");
    EXPECT_EQ(readFile(path), R"({"rev":2,"tasks":[{"a":1}]})");

    // A second tab that still holds revision 1 gets the current document back; nothing is written.
    const auto stale = fs::last_write_time(path);
    // An older revision, one from the future and zero are all refused alike. Not accepted and no
    // error means the caller was out of date and `doc` holds what to rebase on; not accepted with
    // an error means the save itself failed.
    for (const std::int64_t rev : {std::int64_t{1}, std::int64_t{3}, std::int64_t{0}}) {
        const auto refused = store->put(rev, "[\"other\"]");
        EXPECT_FALSE(refused.accepted);
        EXPECT_FALSE(refused.error);
        EXPECT_EQ(refused.doc.rev, 2);
        EXPECT_EQ(refused.doc.tasks(), R"([{"a":1}])");
    }
    EXPECT_EQ(readFile(path), R"({"rev":2,"tasks":[{"a":1}]})");
    EXPECT_EQ(fs::last_write_time(path), stale);

    const auto second = store->put(2, "null");
    EXPECT_TRUE(second.accepted);
    EXPECT_EQ(second.doc.rev, 3);
    EXPECT_EQ(store->get().tasks(), "null");
    // An earlier snapshot stays valid and unchanged.
    EXPECT_EQ(first.doc.tasks(), R"([{"a":1}])");
}

TEST_F(StoreTest, DataFileBytesAndReloading) {
    const auto store = openOk();
    ASSERT_TRUE(store);
    const std::string tasks =
        "[\n {\"t\": \"<b> & \xE2\x80\xA8 \xED\x95\x9C\",\n  \"e\": \"\\u0041\\/\", \"n\": "
        "-1.50e+3}\n]";
    ASSERT_TRUE(store->put(1, tasks).accepted);
    const std::string expected =
        "{\"rev\":2,\"tasks\":[{\"t\":\"\\u003cb\\u003e \\u0026 \\u2028 \xED\x95\x9C\","
        "\"e\":\"\\u0041\\/\",\"n\":-1.50e+3}]}";
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(*store->get().body, expected + "\n");

    // Reading the written form back gives the same bytes and the same revision, so opening a file
    // the store wrote does not alter the document or count as a change.
    const auto reopened = openOk();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->get().rev, 2);
    EXPECT_EQ(*reopened->get().body, expected + "\n");
}

TEST_F(StoreTest, InvalidTasksChangeNothing) {
    writeFile(path, R"({"rev":3,"tasks":[1]})");
    const auto store = openOk();
    ASSERT_TRUE(store);
    // Truncated, empty, a key without a value, and two values in a row. Revision 3 is current, so
    // the refusal comes from the text and not from a stale base.
    for (const std::string bad : {"[1,", "", "{\"a\"}", "[1] [2]"}) {
        SCOPED_TRACE(bad);
        const auto result = store->put(3, bad);
        EXPECT_FALSE(result.accepted);
        EXPECT_TRUE(result.error);
        EXPECT_EQ(result.doc.rev, 3);
        EXPECT_EQ(result.doc.tasks(), "[1]");
    }
    EXPECT_EQ(readFile(path), R"({"rev":3,"tasks":[1]})");
    EXPECT_TRUE(store->put(3, "[2]").accepted);
}

TEST_F(StoreTest, BackupOncePerProcessReplacingAnOlderOne) {
    writeFile(path, R"({"rev":5,"tasks":["v5"]})");
    writeFile(path + ".bak", "from an earlier run");
    {
        const auto store = openOk();
        ASSERT_TRUE(store);
        // The first save of this store copies revision 5 aside, replacing the older backup. The
        // second must leave that copy alone, so .bak still holds v5 and not v6: it keeps the state
        // from before the run.
        ASSERT_TRUE(store->put(5, R"(["v6"])").accepted);
        EXPECT_EQ(readFile(path + ".bak"), R"({"rev":5,"tasks":["v5"]})");
        ASSERT_TRUE(store->put(6, R"(["v7"])").accepted);
        EXPECT_EQ(readFile(path + ".bak"), R"({"rev":5,"tasks":["v5"]})");
    }
    // The next run backs up what the previous one left.
    const auto store = openOk();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->put(7, R"(["v8"])").accepted);
    EXPECT_EQ(readFile(path + ".bak"), R"({"rev":7,"tasks":["v7"]})");
}

// A save hands back the version it replaced, still open: the file system frees it only when the
// caller lets go, after answering. It is the old version, and nothing on disk names it any more.
TEST_F(StoreTest, AnAcceptedSaveHoldsTheReplacedVersionUntilTheCallerLetsGo) {
    const auto store = openOk();
    ASSERT_TRUE(store);
    Store::PutResult first = store->put(1, R"(["first"])");
    ASSERT_TRUE(first.accepted);
    // The descriptor is how a caller gets the old version, so it has to be checked with valid()
    // first: a first save has none, and neither has a refused one.
    EXPECT_FALSE(first.replaced.valid()) << "there was no file to replace";

    Store::PutResult second = store->put(2, R"(["second"])");
    ASSERT_TRUE(second.accepted);
    ASSERT_TRUE(second.replaced.valid());
    struct stat held {};
    // `second` is still alive here and keeps the descriptor open, so the old file can be examined
    // although it has no name. The size is that of the revision 2 text without a trailing newline.
    ASSERT_EQ(::fstat(second.replaced.get(), &held), 0);
    EXPECT_EQ(held.st_nlink, 0u);
    EXPECT_EQ(static_cast<std::size_t>(held.st_size),
              std::string(R"({"rev":2,"tasks":["first"]})").size());
    EXPECT_EQ(readFile(path), R"({"rev":3,"tasks":["second"]})");

    EXPECT_FALSE(store->put(2, "[]").replaced.valid()) << "a refused save replaces nothing";
}

TEST_F(StoreTest, NoBackupWithoutAPreviousFile) {
    const auto store = openOk();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->put(1, "[]").accepted);
    // The second save does replace a file, but one this store wrote itself. The backup is for a
    // board found from before, so none appears.
    ASSERT_TRUE(store->put(2, "[1]").accepted);
    EXPECT_FALSE(fs::exists(path + ".bak"));
}

TEST_F(StoreTest, DirectoryFailureKeepsMemoryAndRetriesTheBackup) {
    const std::string sub = dir + "/sub";
    path = sub + "/tasks.json";
    const auto store = openOk();
    ASSERT_TRUE(store);

    // Put in place after the store was opened, since the missing directory is not made until a
    // save. mkdir then meets a file, and the failed save must leave memory at revision 1.
    writeFile(sub, "a regular file where the directory should be");
    const auto failed = store->put(1, "[\"x\"]");
    EXPECT_FALSE(failed.accepted);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, "mkdir " + sub + ": not a directory");
    EXPECT_EQ(failed.doc.rev, 1);
    EXPECT_EQ(store->get().rev, 1);
    EXPECT_EQ(store->get().tasks(), "[]");

    // Obstacle gone, and a board appeared meanwhile: it is adopted, so the save based on the
    // empty board is stale; the next save backs up the board it replaces.
    fs::remove(sub);
    fs::create_directory(sub);
    writeFile(path, R"({"rev":1,"tasks":["outside"]})");
    const auto stale = store->put(1, "[\"x\"]");
    EXPECT_FALSE(stale.accepted);
    EXPECT_FALSE(stale.error);
    // The outside file says revision 1, the same as the board in memory, yet its content differs.
    // It is adopted as 1 + 1 = 2, so a client that still holds revision 1 cannot save over a board
    // it has not seen.
    EXPECT_EQ(stale.doc.rev, 2);
    EXPECT_EQ(stale.doc.tasks(), R"(["outside"])");
    const auto saved = store->put(2, "[\"x\"]");
    EXPECT_TRUE(saved.accepted);
    EXPECT_EQ(saved.doc.rev, 3);
    // The backup keeps the outside file's own bytes, with revision 1, not the number 2 it was
    // given in memory.
    EXPECT_EQ(readFile(path + ".bak"), R"({"rev":1,"tasks":["outside"]})");
    EXPECT_EQ(readFile(path), R"({"rev":3,"tasks":["x"]})");
}

TEST_F(StoreTest, TemporaryFileFailureKeepsMemoryAndTheDataFile) {
    writeFile(path, R"({"rev":2,"tasks":["a"]})");
    writeFile(path + ".bak", "older backup");
    const auto store = openOk();
    ASSERT_TRUE(store);
    // A directory under the temporary name cannot be removed as a leftover file would be, so the
    // save stops before the data file is touched.
    fs::create_directory(path + ".tmp");

    const auto failed = store->put(2, "[\"b\"]");
    EXPECT_FALSE(failed.accepted);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, "remove " + path + ".tmp: is a directory");
    EXPECT_EQ(failed.doc.rev, 2);
    EXPECT_EQ(failed.doc.tasks(), "[\"a\"]");
    EXPECT_EQ(store->get().tasks(), "[\"a\"]");
    EXPECT_EQ(readFile(path), R"({"rev":2,"tasks":["a"]})");
    // The backup could not be made either; the old one stays and the next save tries again.
    EXPECT_EQ(readFile(path + ".bak"), "older backup");

    fs::remove(path + ".tmp");
    const auto saved = store->put(2, "[\"b\"]");
    EXPECT_TRUE(saved.accepted);
    EXPECT_EQ(readFile(path), R"({"rev":3,"tasks":["b"]})");
    // A failed attempt does not use up the run's one backup: the retry still saves revision 2
    // before replacing it.
    EXPECT_EQ(readFile(path + ".bak"), R"({"rev":2,"tasks":["a"]})");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(StoreTest, ADirectoryInPlaceOfTheDataFileIsNeverWrittenOver) {
    const auto store = openOk();
    ASSERT_TRUE(store);
    // The directory appears after the store opened with no file. The save has to look at what is
    // at `path` now, not rely on what was there at the start.
    fs::create_directories(path + "/occupied");

    const auto failed = store->put(1, "[1]");
    EXPECT_FALSE(failed.accepted);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, "open " + path + ": not a regular file but a directory");
    EXPECT_EQ(store->get().rev, 1);
    EXPECT_TRUE(fs::exists(path + "/occupied"));
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    fs::remove_all(path);
    ASSERT_TRUE(store->put(1, "[22]").accepted);
    EXPECT_EQ(readFile(path), R"({"rev":2,"tasks":[22]})");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(StoreTest, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
    // 07777 drops the file type bits of st_mode and leaves the permissions along with the setuid,
    // setgid and sticky bits.
    auto mode = [](const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    // The umask belongs to the whole process, so the old one is kept and put back at the end. With
    // 022 a directory gets 0777 less 022 = 0755 and a file 0666 less 022 = 0644.
    const mode_t old = ::umask(022);
    path = dir + "/x/y/tasks.json";
    ASSERT_TRUE(openOk()->put(1, "[]").accepted);
    EXPECT_EQ(mode(dir + "/x"), 0755u);
    EXPECT_EQ(mode(dir + "/x/y"), 0755u);
    EXPECT_EQ(mode(path), 0644u);
    // openOk() makes a new store each time, so this counts as the first save of a run and produces
    // a backup. The revision passed goes up by one because the file carries it from one store to
    // the next.
    ASSERT_TRUE(openOk()->put(2, "[]").accepted);
    EXPECT_EQ(mode(path + ".bak"), 0644u);

    // The user narrows the file; no umask undoes that, and the backup is as private.
    ::umask(077);
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(openOk()->put(3, "[]").accepted);
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(mode(path + ".bak"), 0600u);
    ::umask(022);
    ::chmod(path.c_str(), 0640);
    // The opposite direction: the umask alone would give 0644, but the replaced file had 0640, and
    // both the new file and its backup must keep that.
    ASSERT_TRUE(openOk()->put(4, "[]").accepted);
    EXPECT_EQ(mode(path), 0640u);
    EXPECT_EQ(mode(path + ".bak"), 0640u);

    // A file made anew takes the umask.
    ::umask(077);
    path = dir + "/fresh.json";
    ASSERT_TRUE(openOk()->put(1, "[]").accepted);
    ::umask(old);
    EXPECT_EQ(mode(path), 0600u);
}

TEST_F(StoreTest, ConcurrentPutsRaiseTheRevisionByOneEach) {
    const auto store = openOk();
    ASSERT_TRUE(store);
    constexpr int threads = 4;
    constexpr int perThread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&store, t] {
            int done = 0;
            // The usual client loop: read, save on that revision, and start over when another
            // thread was first. Only accepted saves count, so a thread goes on until it has 25.
            while (done < perThread) {
                const auto seen = store->get();
                std::string tasks = "[";
                tasks += std::to_string(t);
                tasks += ']';
                const auto result = store->put(seen.rev, tasks);
                EXPECT_FALSE(result.error);
                if (result.accepted) {
                    EXPECT_EQ(result.doc.rev, seen.rev + 1);
                    ++done;
                } else {
                    // A refusal must come with a document that moved on. The same revision would
                    // mean that the save was turned down without a reason.
                    EXPECT_NE(result.doc.rev, seen.rev);
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    const auto doc = store->get();
    // 4 threads with 25 accepted saves each make 100 steps from revision 1, so 101. A lost or
    // doubled save would show as another number.
    EXPECT_EQ(doc.rev, 1 + threads * perThread);
    EXPECT_EQ(readFile(path), doc.body->substr(0, doc.body->size() - 1));
}

// The history hears of each version after the store's lock is let go: a listener that takes its
// time holds up neither reads nor the next save, and it still hears every version in order.
TEST_F(StoreTest, VersionsReachTheListenerInOrderWithoutHoldingUpReadsOrSaves) {
    const auto store = openOk();
    ASSERT_TRUE(store);
    std::mutex mu;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::int64_t> heard;
    // Notes the revision, wakes the test and then blocks until `released`. The wait lets go of
    // `mu` meanwhile, so the test can look at `heard` while the listener is stuck.
    store->onNewVersion([&](const Store::Snapshot& version) {
        std::unique_lock lock(mu);
        heard.push_back(version.rev);
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    std::thread first([&] { EXPECT_TRUE(store->put(1, "[1]").accepted); });
    {
        std::unique_lock lock(mu);
        // Without this wait the savers could start before revision 2 was reported, and the test
        // would not show a listener that is busy.
        changed.wait(lock, [&] { return !heard.empty(); });
    }
    // The listener is busy with revision 2: a read has it, and a save on top of it goes through.
    EXPECT_EQ(store->get().rev, 2);
    std::vector<std::thread> savers;
    // Each saver retries until one save is accepted, so together they take the revision from 2 to
    // 5, in whatever order they win.
    for (int t = 0; t < 3; ++t) {
        savers.emplace_back([&store, t] {
            for (;;) {
                const auto seen = store->get();
                const std::string tasks = std::to_string(t);
                if (store->put(seen.rev, tasks).accepted) {
                    return;
                }
            }
        });
    }
    // Polls the revision instead of joining: a saver might not return from put() before the
    // listener is released, and that happens further down.
    while (store->get().rev < 5) {
        std::this_thread::yield();  // the three saves are in memory and on disk
    }
    EXPECT_EQ(readFile(path), R"({"rev":5,"tasks":)" + std::string(store->get().tasks()) + "}");
    {
        const std::lock_guard lock(mu);
        // Revisions 3 to 5 exist by now, yet they must wait behind the report that is still
        // running. A second call in parallel would show up here.
        EXPECT_EQ(heard, std::vector<std::int64_t>{2});
        // Set under `mu`, so the listener cannot check the flag and then miss the wake-up that
        // follows.
        released = true;
    }
    changed.notify_all();
    first.join();
    for (auto& saver : savers) {
        saver.join();
    }
    // `heard` is read without the lock, which is fine only after all the threads are joined. The
    // order is that of the revisions, whichever thread saved them.
    EXPECT_EQ(heard, (std::vector<std::int64_t>{2, 3, 4, 5}));
}

TEST_F(StoreTest, PutCompactFramesTheTextAsPutWouldWriteIt) {
    const auto store = openOk();
    ASSERT_TRUE(store);
    const std::string rawTasks[] = {
        "[]",
        "null",
        " [ {\"t\" : \"<b> & \xE2\x80\xA8 \xED\x95\x9C\", \"e\": \"\\u003c\\/\"} ] ",
        "-0.5e+2",
    };
    std::int64_t rev = 1;
    for (const std::string& raw : rawTasks) {
        SCOPED_TRACE(raw);
        std::string compact;
        // putCompact() gets text that is compacted already, so the test does that step itself. The
        // expected document comes from the raw text through format(), which shows that both ways
        // end in the same bytes.
        ASSERT_TRUE(json::appendCompact(compact, raw));
        const auto expected = document::format(rev + 1, raw);
        ASSERT_TRUE(expected);

        // The shorter way keeps the revision check: on the first round 0 is offered while 1 is
        // current, and it is refused.
        const auto stale = store->putCompact(rev - 1, compact);
        EXPECT_FALSE(stale.accepted);
        EXPECT_EQ(stale.doc.rev, rev);

        const auto result = store->putCompact(rev, compact);
        ASSERT_TRUE(result.accepted);
        EXPECT_FALSE(result.error);
        ++rev;
        EXPECT_EQ(result.doc.rev, rev);
        EXPECT_EQ(*result.doc.body, *expected);
        EXPECT_EQ(result.doc.tasks(), compact);
        EXPECT_EQ(readFile(path), expected->substr(0, expected->size() - 1));
    }
}

TEST(FormatDocument, WrittenForm) {
    EXPECT_EQ(document::format(2, "[]"), "{\"rev\":2,\"tasks\":[]}\n");
    // format() writes the number it is given, down to the smallest 64-bit value. Raising revisions
    // below 1 to 1 is a rule of loading, not of this function. Invalid or empty text gives an
    // empty optional.
    EXPECT_EQ(document::format(-7, " { \"a\" : [ 1 , \"<\" ] } "),
              "{\"rev\":-7,\"tasks\":{\"a\":[1,\"\\u003c\"]}}\n");
    EXPECT_EQ(document::format(INT64_MIN, "0"), "{\"rev\":-9223372036854775808,\"tasks\":0}\n");
    EXPECT_FALSE(document::format(1, "[1,"));
    EXPECT_FALSE(document::format(1, ""));
}

// Reads the watch's events as the server's loop does, once they are there.
void driveUntilQuiet(FileWatch& watch) {
    pollfd p{watch.descriptor(), POLLIN, 0};
    // Goes on until 200 ms pass without an event. One write can raise several events, and stopping
    // after the first would leave the rest to a later step of the test.
    while (::poll(&p, 1, 200) > 0) {
        watch.readEvents();
    }
}

TEST_F(StoreTest, AWatchedStoreReadsWhatTheWatchReportsAndWatchesAgainAfterItsDirectoryCameBack) {
    const std::string sub = dir + "/sub";
    fs::create_directory(sub);
    path = sub + "/tasks.json";
    writeFile(path, R"({"rev":1,"tasks":["a"]})");
    const auto store = openOk();
    ASSERT_TRUE(store);
    FileWatch* watch = store->watchFile();
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(watch->watching());
    EXPECT_EQ(store->get().tasks(), R"(["a"])");

    writeFile(path, R"({"rev":1,"tasks":["b"]})");
    driveUntilQuiet(*watch);
    EXPECT_EQ(store->get().tasks(), R"(["b"])");
    // The file still says revision 1; the changed content makes the store count on from its own 1
    // to 2.
    EXPECT_EQ(store->get().rev, 2);

    // The directory goes: reads look every time, and a save makes it and the watch again.
    fs::remove_all(sub);
    driveUntilQuiet(*watch);
    EXPECT_FALSE(watch->watching());
    // A file that vanished does not empty the board: the last known content stays in memory at
    // revision 2, and the save below builds on it.
    EXPECT_EQ(store->get().tasks(), R"(["b"])");
    const auto saved = store->put(2, R"(["c"])");
    ASSERT_TRUE(saved.accepted) << saved.error.value_or("");
    EXPECT_TRUE(watch->watching());
    driveUntilQuiet(*watch);
    // The new watch also reports the store's own save. Taking that for an outside change would
    // raise the revision to 4.
    EXPECT_EQ(store->get().rev, 3);

    writeFile(path, R"({"rev":1,"tasks":["d"]})");
    driveUntilQuiet(*watch);
    EXPECT_EQ(store->get().tasks(), R"(["d"])");
}

// Sets the modification time of `path` a minute into the past, as a writer that finished long ago
// leaves it.
void age(const std::string& path) {
    timespec then[2]{};
    ::clock_gettime(CLOCK_REALTIME, &then[0]);
    then[0].tv_sec -= 60;
    // utimensat takes the access time first and the modification time second; both are set to the
    // same moment.
    then[1] = then[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), then, 0), 0) << path;
}

// A conflict copy that did not read as a board is left alone until it changes, however it is
// changed: an editor's save truncates and writes it in place, which leaves the directory as it was;
// a copy tool may even put the size and modification time back as they were, which only the watch
// can tell.
TEST_F(StoreTest, AConflictCopyFixedInPlaceIsMergedWhetherTheDirectoryIsWatchedOrNot) {
    // `watched` chooses whether the store learns of changes from events or by looking with stat on
    // a read. The same stamp is tried only with the watch, since size and time would then give a
    // look with stat nothing to go by.
    const struct {
        const char* name;
        bool watched;
        bool sameStamp;
    } cases[] = {
        {"looked at with stat", false, false},
        {"watched", true, false},
        {"watched, written back with the same size and time", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = test_files::makeTempDir(dir + "/case");
        path = sub + "/tasks.json";
        writeFile(path, R"({"rev":1,"tasks":[{"id":"a"}]})");
        // Collects what the store reports. The callback holds a reference, so `lines` is declared
        // before the store and outlives it.
        std::vector<std::string> lines;
        auto opened = Store::newStore(path, fixedTime,
                                      [&lines](const std::string& line) { lines.push_back(line); });
        ASSERT_TRUE(opened.store);
        Store& store = *opened.store;
        FileWatch* watch = c.watched ? store.watchFile() : nullptr;
        const auto settle = [watch] {
            if (watch != nullptr) {
                driveUntilQuiet(*watch);
            }
        };

        // A task without an id: no board, and as long as the board it becomes.
        const std::string copy = sub + "/tasks.sync-conflict-20261216-101500-ABCDEFG.json";
        writeFile(copy, R"({"rev":1,"tasks":[{"id":"a"},{"iX":"n"}]})");
        age(copy);
        // Must come after the copy is written, because a new entry renews the directory's own
        // modification time.
        age(sub);
        settle();
        EXPECT_EQ(store.get().tasks(), R"([{"id":"a"}])");
        // The second read must not report the same unreadable copy again, so the check below
        // expects exactly one line.
        EXPECT_EQ(store.get().tasks(), R"([{"id":"a"}])");
        ASSERT_EQ(lines, std::vector<std::string>{"충돌 사본이 보드로 읽히지 않아 그대로 둡니다: " +
                                                  copy});

        struct stat before {};
        ASSERT_EQ(::stat(copy.c_str(), &before), 0);
        // Swaps "iX" for "id", which keeps the length the same. The copy now reads as a board with
        // one task that the data file lacks.
        writeFile(copy, R"({"rev":1,"tasks":[{"id":"a"},{"id":"n"}]})");
        if (c.sameStamp) {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
        }
        struct stat after {};
        ASSERT_EQ(::stat(copy.c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino) << "the copy was not written in place";
        // Checks the setup rather than the store: size and time must match in the case that claims
        // so and differ in the others, or the case would prove nothing.
        ASSERT_EQ(after.st_size == before.st_size &&
                      after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                      after.st_mtim.tv_nsec == before.st_mtim.tv_nsec,
                  c.sameStamp);
        settle();
        // Task "a" is in both and stays single, "n" is added, which is the 1 in the message. The
        // copy is deleted once its content is in the board.
        EXPECT_EQ(store.get().tasks(), R"([{"id":"a"},{"id":"n"}])");
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "충돌 사본을 합쳤습니다 (추가 1): " + copy);
    }
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

using sync_faults::Failing;
using sync_faults::Target;

// A save is answered as accepted only once its file and its directory are flushed. One that
// could not be keeps the board in memory as it was; the next save writes the file again.
TEST_F(StoreTest, ASaveThatCannotBeFlushedIsNotAccepted) {
    writeFile(path, R"({"rev":4,"tasks":["old"]})");
    std::vector<std::string> told;
    auto opened = Store::newStore(path, fixedTime,
                                  [&told](const std::string& line) { told.push_back(line); });
    ASSERT_TRUE(opened.store);
    Store& store = *opened.store;
    ASSERT_TRUE(store.put(4, R"(["first"])").accepted);  // the run's backup is made
    struct FailCase {
        Target target;
        std::string error;
        std::string onDisk;  // after the failed save
    };
    // The two failures fall on either side of the rename. If the temporary file cannot be flushed,
    // `path` still has revision 5; if the directory cannot be, the new bytes with revision 6 are
    // already there, although memory stays at 5.
    const FailCase cases[] = {
        {Target::files, "sync " + path + ".tmp: input/output error",
         R"({"rev":5,"tasks":["first"]})"},
        // Renamed, but the name may not survive a crash: the old bytes may come back.
        {Target::directories, "sync " + dir + ": input/output error",
         R"({"rev":6,"tasks":["second"]})"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.error);
        Store::PutResult failed;
        {
            // Lives only for the one save, so the checks and the next round run with working
            // flushes.
            const Failing failing(c.target);
            // Revision 5 is right in both rounds, because a failed save leaves the document in
            // memory where it was.
            failed = store.put(5, R"(["second"])");
        }
        EXPECT_FALSE(failed.accepted);
        ASSERT_TRUE(failed.error);
        EXPECT_EQ(*failed.error, c.error);
        EXPECT_EQ(failed.doc.rev, 5);
        EXPECT_EQ(store.get().rev, 5);
        EXPECT_EQ(store.get().tasks(), R"(["first"])");
        EXPECT_EQ(readFile(path), c.onDisk);
        EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
    // After the second round the disk is ahead of memory with the store's own bytes. If they were
    // adopted as foreign, the revision would move and the retry based on 5 would be refused as
    // stale.
    EXPECT_TRUE(told.empty()) << "its own file is no outside change: " << told.front();
    const auto retried = store.put(5, R"(["second"])");
    EXPECT_TRUE(retried.accepted);
    EXPECT_EQ(retried.doc.rev, 6);
    EXPECT_EQ(readFile(path), R"({"rev":6,"tasks":["second"]})");
}

}  // namespace
}  // namespace zelvo
