/*
 * Runs the version history against real files in a temporary directory: versions are recorded,
 * read back byte for byte, and read again after the file is reopened, cut short, damaged, aged or
 * outgrown. The fixture supplies the clock, the local time and the notice callback, so ages, file
 * names and reports can be compared exactly. Records may still be pending when record returns, so
 * a test waits for the history to be idle before it measures the file. Destroying a history
 * finishes what is pending, which the tests that reopen the file rely on.
 */
#include "history/history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/history_api.hpp"
#include "sync_faults.hpp"
#include "test_files.hpp"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test_files::readFile;
using test_files::writeFile;

// Nanoseconds, the unit of the history's clock: 3,600 s times 10^9.
constexpr std::int64_t hour = 3'600'000'000'000;
constexpr std::int64_t day = 24 * hour;
// 2026-12-16T10:15:00Z, a Wednesday.
constexpr std::int64_t epoch = 1'797'416'100'000'000'000;

// The title goes into the JSON unescaped, so it must hold no quote or backslash. Task 3 gets the
// id "t3".
std::string task(int id, const std::string& title) {
    return R"({"id":"t)" + std::to_string(id) + R"(","title":")" + title +
           R"(","status":"todo","tags":["집"]})";
}

// A board of `count` tasks whose task `changed` carries `mark` in its title.
std::shared_ptr<const std::string> board(std::int64_t rev, int count, int changed = -1,
                                         const std::string& mark = "") {
    // Built in the exact written form, final line feed included, because reads are compared byte
    // for byte. The default of -1 for `changed` matches no index, so no title is marked.
    std::string out = "{\"rev\":" + std::to_string(rev) + ",\"tasks\":[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            out += ',';
        }
        out += task(i, "할 일 " + std::to_string(i) + (i == changed ? mark : ""));
    }
    out += "]}\n";
    return std::make_shared<const std::string>(std::move(out));
}

// A board with the given ids in the given order. All titles are the same, so between two of these
// boards a task can be added or gone but not changed.
std::shared_ptr<const std::string> doc(std::int64_t rev, const std::vector<int>& ids) {
    std::string out = "{\"rev\":" + std::to_string(rev) + ",\"tasks\":[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += task(ids[i], "t");
    }
    out += "]}\n";
    return std::make_shared<const std::string>(std::move(out));
}

// The same moment as `epoch`, in the terms of std::tm: years count from 1900 and months from 0, so
// 11 is December. The seconds stay 0, which gives the 20261216-101500 in the names of files moved
// aside.
std::tm fixedLocal() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 16;
    t.tm_hour = 10;
    t.tm_min = 15;
    return t;
}

// Gives each test a directory of its own and a history beside the data file. Tests may point
// dataPath and path elsewhere before they call open.
class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = test_files::makeTempDir("zelvo-history");
        dataPath = dir + "/tasks.json";
        path = dataPath + ".history";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Opens the history as a start does, with a data file holding `current` unless there is one.
    std::unique_ptr<History> open(std::int64_t rev, std::shared_ptr<const std::string> current,
                                  std::size_t keyframeEvery = 32) {
        if (!fs::exists(dataPath) && fs::is_directory(fs::path(dataPath).parent_path())) {
            // The file lacks the final line feed that `current` has. Reads still return it, as the
            // start-up version is taken from `current` and not from the file.
            writeFile(dataPath, current->substr(0, current->size() - 1));
        }
        History::Options options;
        // The callbacks refer to this fixture, so a history must be gone before the fixture is;
        // the tests keep theirs in local variables.
        options.clock = [this] { return now.load(); };
        options.localClock = fixedLocal;
        options.notify = [this](const std::string& line) { lines.push_back(line); };
        options.keyframeEvery = keyframeEvery;
        auto history = History::open(path, dataPath, rev, std::move(current), options);
        // Lets a test look at the versions, the file size and the notices right after opening,
        // with the start-up work done.
        history->waitIdle();
        return history;
    }

    std::vector<std::int64_t> revs(History& history) {
        std::vector<std::int64_t> out;
        for (const auto& v : history.versions()) {
            out.push_back(v.rev);
        }
        return out;
    }

    // Files moved aside because the history could not use them. Directory order is unspecified, so
    // callers check that there is one before they look at its name.
    std::vector<fs::path> asideFiles() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename().string().starts_with("tasks.json.history.corrupt-")) {
                out.push_back(e.path());
            }
        }
        return out;
    }

    std::string dir;
    std::string dataPath;
    std::string path;
    std::atomic<std::int64_t> now{epoch};
    // No lock guards this, so tests read it when no record is pending: after open, waitIdle or
    // recordAndWait.
    std::vector<std::string> lines;
};

TEST(HistoryScan, TasksAndIds) {
    // The first title holds an escaped quote followed by }], which must not end the string, the
    // object or the list. An id is the JSON text as written, so a string keeps its quotes and a
    // number has none; an element without an id gets an empty one.
    const std::string body =
        R"({"rev":3,"tasks":[{"title":"a \"}]","id":"x\"y"},7,{"id":12,"sub":{"id":"no"}},{}]})"
        "\n";
    const auto tasks = scanTasks(body);
    ASSERT_TRUE(tasks);
    ASSERT_EQ(tasks->size(), 4u);
    EXPECT_EQ((*tasks)[0].id, R"("x\"y")");
    EXPECT_EQ((*tasks)[0].text, R"({"title":"a \"}]","id":"x\"y"})");
    EXPECT_EQ((*tasks)[1].id, "");
    EXPECT_EQ((*tasks)[1].text, "7");
    EXPECT_EQ((*tasks)[2].id, "12") << "only the task's own id counts";
    EXPECT_EQ((*tasks)[3].text, "{}");
    EXPECT_TRUE(scanTasks(R"({"rev":1,"tasks":[]})")->empty());
    // No array, or one that does not close, gives no result at all, whereas the empty array above
    // gives an empty list.
    EXPECT_FALSE(scanTasks(R"({"rev":1,"tasks":null})"));
    EXPECT_FALSE(scanTasks(R"({"rev":1,"tasks":[1,)"));
    // Not the written form: read member by member, the last "tasks" counting.
    const auto spaced =
        scanTasks(" {\n \"tasks\": [0], \"rev\": 2,\n \"tasks\" : [{\"id\": \"a\"}] }");
    ASSERT_TRUE(spaced);
    ASSERT_EQ(spaced->size(), 1u);
    EXPECT_EQ((*spaced)[0].id, R"("a")");
    EXPECT_FALSE(scanTasks(R"([{"tasks":[]}])"));
    EXPECT_FALSE(scanTasks("null"));
}

// Unix time in ns of a UTC "YYYY-MM-DDTHH:MM".
std::int64_t utc(const char* text) {
    // Zeroed first because the format sets no seconds. timegm reads the fields as UTC, so the
    // machine's time zone does not shift the ages.
    std::tm t{};
    EXPECT_NE(::strptime(text, "%Y-%m-%dT%H:%M", &t), nullptr) << text;
    return static_cast<std::int64_t>(::timegm(&t)) * 1'000'000'000;
}

TEST(HistoryRetention, AgeRules) {
    struct Case {
        const char* time;
        bool kept;
    };
    // Oldest first; now is Wednesday 2026-12-16 10:15 UTC.
    const Case cases[] = {
        {"2026-08-31T12:00", false},  // a Monday, older than 90 days: the last of each week
        {"2026-09-06T23:00", true},   // the Sunday of that week
        {"2026-09-07T01:00", true},   // the next Monday, alone in its week
        {"2026-11-16T09:00", false},  // 30 days: the last of each day
        {"2026-11-16T22:00", true},  {"2026-12-13T08:10", false},  // 3 days: the last of each hour
        {"2026-12-13T08:50", true},  {"2026-12-13T09:20", true},
        {"2026-12-15T11:00", true},  // the last 24 hours: every one
        {"2026-12-15T11:00", true},  {"2026-12-16T10:15", true},
    };
    std::vector<std::int64_t> times;
    for (const Case& c : cases) {
        times.push_back(utc(c.time));
    }
    // Answers come in the order of the times. On 13 December 08:10 and 08:50 share an hour, so the
    // later one stays, and 09:20 is alone in the next. 11:00 on the 15th is 23 h 15 min old, still
    // within 24 hours, so both of its equal entries stay.
    const std::vector<bool> kept = retainedByAge(times, epoch);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(kept[i], cases[i].kept) << cases[i].time;
    }
    EXPECT_EQ(retainedByAge({epoch - 400 * day}, epoch), std::vector<bool>{true})
        << "the newest is kept whatever its age";
}

TEST_F(HistoryTest, RecordsAndReadsEveryVersionByteForByte) {
    std::vector<std::shared_ptr<const std::string>> bodies;
    {
        // The clock stands still at `epoch` here, so the versions have no age and retention has no
        // reason to drop one.
        bodies.push_back(board(1, 40));
        auto history = open(1, bodies.back(), 4);
        // Rev 35 divides by both 7 and 5 and takes the first branch: it has 40 - 35 / 7 = 35
        // tasks, not 41.
        for (int rev = 2; rev <= 60; ++rev) {
            // Edits, deletions and additions in turn.
            bodies.push_back(rev % 7 == 0   ? board(rev, 40 - rev / 7)
                             : rev % 5 == 0 ? board(rev, 41)
                                            : board(rev, 40, rev % 40, std::to_string(rev)));
            history->record(rev, bodies.back());
        }
        history->waitIdle();
        for (int rev = 1; rev <= 60; ++rev) {
            EXPECT_EQ(history->read(rev), *bodies[rev - 1]) << "rev " << rev;
        }
    }
    // Read back from the file alone, newest first and then oldest first (other chain paths).
    auto history = open(60, bodies.back(), 4);
    // Listed oldest first, so with nothing dropped rev n is at index n - 1.
    const auto versions = history->versions();
    ASSERT_EQ(versions.size(), 60u) << "the start-up version was already the last one";
    for (int rev = 60; rev >= 1; --rev) {
        EXPECT_EQ(history->read(rev), *bodies[rev - 1]) << "rev " << rev;
    }
    EXPECT_EQ(history->read(0), std::nullopt);
    EXPECT_EQ(history->read(61), std::nullopt);
    // rev 7 has one task less than rev 6; rev 10 one more than rev 9, whose task 9 was marked.
    EXPECT_EQ(versions[6].deleted, 1u);
    EXPECT_EQ(versions[6].added, 0u);
    EXPECT_EQ(versions[9].added, 1u);
    EXPECT_EQ(versions[9].changed, 1u) << "task 9 lost its mark";
    // Index 10 is rev 11. It marks task 11, one change, and lacks the 41st task that rev 10 had,
    // so the count is back at 40.
    EXPECT_EQ(versions[10].changed, 1u);
    EXPECT_EQ(versions[10].tasks, 40u);
    EXPECT_EQ(versions[10].bytes, bodies[10]->size());
    EXPECT_TRUE(lines.empty());
}

TEST_F(HistoryTest, StartUpVersionRecordedOnceAndNumbersStayUnique) {
    {
        auto history = open(5, doc(5, {1, 2}));
        EXPECT_EQ(revs(*history), (std::vector<std::int64_t>{5}));
    }
    {
        auto history = open(5, doc(5, {1, 2}));
        EXPECT_EQ(revs(*history), (std::vector<std::int64_t>{5})) << "same bytes: not again";
    }
    // A data file started over below the history's numbers: the next number above them.
    auto history = open(1, doc(1, {}));
    // The version offered as rev 1 is stored as 6, one above the highest number held, while its
    // text still says rev 1. Rev 2 becomes 7 in the same way.
    EXPECT_EQ(revs(*history), (std::vector<std::int64_t>{5, 6}));
    EXPECT_EQ(history->read(6), *doc(1, {}));
    EXPECT_TRUE(history->recordAndWait(2, doc(2, {3})));
    EXPECT_EQ(revs(*history), (std::vector<std::int64_t>{5, 6, 7}));
}

TEST_F(HistoryTest, TornLastRecordIsCutOffAtEveryLength) {
    std::vector<std::shared_ptr<const std::string>> bodies;
    std::uintmax_t before = 0;
    {
        bodies.push_back(board(1, 30));
        auto history = open(1, bodies.back(), 3);
        for (int rev = 2; rev <= 7; ++rev) {
            if (rev == 7) {
                // Six records must be on disk before the size is taken: `before` is then where the
                // seventh record starts, and everything from there on is what the cuts tear.
                history->waitIdle();
                before = fs::file_size(path);
            }
            bodies.push_back(board(rev, 30, rev, "!"));
            history->record(rev, bodies.back());
        }
    }
    const std::string whole = *readFile(path);
    ASSERT_GT(whole.size(), before);
    const auto check = [&](const std::string& bytes, const std::string& what) {
        writeFile(path, bytes);
        auto history = open(6, bodies[5]);
        // Opened with the rev and bytes of the sixth version, so the start adds no record and the
        // file must come back to exactly `before` bytes.
        ASSERT_EQ(history->versions().size(), 6u) << what;
        for (int rev = 1; rev <= 6; ++rev) {
            ASSERT_EQ(history->read(rev), *bodies[rev - 1]) << what << ", rev " << rev;
        }
        ASSERT_EQ(fs::file_size(path), before) << what << ": the torn tail is cut off";
        ASSERT_TRUE(asideFiles().empty()) << what;
    };
    // The first cut leaves no tail at all, and the last lacks a single byte of the seventh record.
    for (std::size_t cut = before; cut < whole.size(); ++cut) {
        check(whole.substr(0, cut), "cut at " + std::to_string(cut));
    }
    // Written length, but the blocks never reached the disk.
    check(whole.substr(0, before) + std::string(whole.size() - before, '\0'), "zeros");
    // A torn tail is followed by the next record as if nothing happened.
    writeFile(path, whole.substr(0, before + 20));
    {
        // Twenty bytes of the torn record are left. They have to be gone before rev 7 is appended,
        // or the next open would meet them in the middle of the file.
        auto history = open(6, bodies[5]);
        history->record(7, bodies[6]);
    }
    auto history = open(7, bodies[6]);
    EXPECT_EQ(history->versions().size(), 7u);
    EXPECT_EQ(history->read(7), *bodies[6]);
    EXPECT_TRUE(lines.empty());
}

TEST_F(HistoryTest, DamageIsMovedAsideAndANewHistoryBegun) {
    std::string whole;
    std::vector<std::uintmax_t> ends;
    {
        auto history = open(1, board(1, 20), 2);
        for (int rev = 2; rev <= 5; ++rev) {
            history->record(rev, board(rev, 20, rev, "?"));
            history->waitIdle();
            // ends[0] is the size after rev 2, and so the offset of the third record; ends[1] is
            // that of the fourth.
            ends.push_back(fs::file_size(path));
        }
    }
    whole = *readFile(path);
    writeFile(dataPath, "{\"rev\":5}");
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flippedPayload = whole;
    // Flipping one bit leaves every length as it was, so the damage shows in the content alone.
    // Whole records follow it, so it cannot pass for a torn tail.
    flippedPayload[ends[0] + 60] ^= 0x40;  // inside the third record's frames
    std::string flippedHeader = whole;
    flippedHeader[ends[1] + 9] ^= 0x01;  // the fourth record's rev
    std::string badMagic = whole;
    badMagic[2] = 'X';
    const Case cases[] = {
        {"payload of a middle record", flippedPayload},
        {"header of a middle record", flippedHeader},
        {"file magic", badMagic},
        {"a short file that is not a beginning", "ZELVOHIS"},
        {"garbage after the last record",
         whole + "not a record at all, but longer than a record's header would be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixed clock gives each case the same aside name, so the file of the case before must
        // be gone. remove_all takes the directory too, hence its creation below.
        fs::remove_all(dir);
        fs::create_directory(dir);
        // Written before open, which would otherwise fill it with the board. This text differs
        // from the board, so a write to the data file would show.
        writeFile(dataPath, "{\"rev\":5}");
        writeFile(path, c.bytes);
        lines.clear();
        auto history = open(5, board(5, 20, 5, "?"));
        const auto aside = asideFiles();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].filename(), "tasks.json.history.corrupt-20261216-101500");
        EXPECT_EQ(readFile(aside[0]), c.bytes) << "the damaged file is kept as it was";
        EXPECT_EQ(revs(*history), (std::vector<std::int64_t>{5})) << "a new history";
        EXPECT_EQ(history->read(5), *board(5, 20, 5, "?"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("tasks.json.history.corrupt-20261216-101500"), std::string::npos)
            << lines[0];
        EXPECT_EQ(readFile(dataPath), "{\"rev\":5}") << "the data file is not touched";
    }
}

TEST_F(HistoryTest, AHistoryWhoseCreationDidNotFinishIsTakenAsEmpty) {
    // What an interrupted creation can leave: an empty file, the first bytes of its opening, or
    // zeros. These are started over in place, while the "ZELVOHIS" of the damage test does not
    // match the opening and is moved aside.
    for (const std::string& bytes : std::vector<std::string>{"", "ZELVO", std::string(9, '\0')}) {
        writeFile(path, bytes);
        auto history = open(3, doc(3, {1}));
        EXPECT_EQ(revs(*history), (std::vector<std::int64_t>{3})) << bytes.size();
        EXPECT_TRUE(asideFiles().empty());
        history.reset();
        fs::remove(path);
    }
}

TEST_F(HistoryTest, NothingIsWrittenWithoutADataFileUntilTheFirstVersion) {
    dataPath = dir + "/missing/tasks.json";
    // The history's own directory exists, so a write would succeed; it is the missing data file
    // that holds the start-up version back. Version 1 is not added later either, and the list
    // begins with 2.
    path = dir + "/tasks.json.history";
    auto history = open(1, doc(1, {}));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(history->versions().empty());
    EXPECT_EQ(versionsJson(*history), R"({"versions":[]})");
    history->record(2, doc(2, {1}));
    EXPECT_EQ(revs(*history), (std::vector<std::int64_t>{2}));
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(HistoryTest, SymlinkIsNotFollowedAndModeComesFromTheDataFile) {
    writeFile(dataPath, "{}");
    // Narrower than the usual mode of a new file, so a history created without regard to the data
    // file would show below.
    ASSERT_EQ(::chmod(dataPath.c_str(), 0600), 0);
    const std::string target = dir + "/elsewhere";
    writeFile(target, "someone else's file");
    fs::create_symlink(target, path);
    auto history = open(1, doc(1, {1}));
    EXPECT_EQ(readFile(target), "someone else's file");
    EXPECT_FALSE(fs::is_symlink(path));
    const auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(fs::is_symlink(aside[0])) << "the link is moved aside, not removed";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_mode holds the file type as well; the mask leaves the permission bits. stat follows
    // links, so the check that path is no link has to come first.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(revs(*history), (std::vector<std::int64_t>{1}));
}

TEST_F(HistoryTest, FailuresAreReportedOncePerRun) {
    dataPath = dir + "/missing/tasks.json";
    path = dataPath + ".history";
    auto history = open(1, doc(1, {1}));
    history->record(2, doc(2, {1, 2}));
    history->record(3, doc(3, {1, 2, 3}));
    history->waitIdle();
    EXPECT_EQ(lines.size(), 1u) << "one line while it keeps failing";
    fs::create_directory(dir + "/missing");
    // This record creates the file, but 2 and 3, which failed, are not made up for. The success
    // also ends the run of failures: the failure of rev 5 is reported again, and that of rev 6
    // adds no line.
    history->record(4, doc(4, {4}));
    EXPECT_EQ(revs(*history), (std::vector<std::int64_t>{4}));
    fs::remove_all(dir + "/missing");
    history->record(5, doc(5, {5}));
    EXPECT_FALSE(history->recordAndWait(6, doc(6, {6})))
        << "a failure is not hidden from one who waits";
    EXPECT_EQ(lines.size(), 2u) << "again once it fails after a success";
}

TEST_F(HistoryTest, RetentionThinsOldVersionsAndKeepsTheRestReadable) {
    // A version every 6 hours for 200 days, each changing one task of 30.
    std::vector<std::shared_ptr<const std::string>> bodies;
    const std::int64_t start = epoch - 200 * day;
    now = start;
    {
        bodies.push_back(board(1, 30));
        auto history = open(1, bodies.back(), 8);
        for (int rev = 2; rev <= 800; ++rev) {
            // Rev 800 falls 799 * 6 h = 199 days 18 hours after the start, six hours before
            // `epoch`. The clock moves on without waiting for the record, so a version must carry
            // the time at which record was called.
            now = start + (rev - 1) * 6 * hour;
            bodies.push_back(board(rev, 30, rev % 30, std::to_string(rev)));
            history->record(rev, bodies.back());
        }
    }
    now = epoch;
    auto history = open(800, bodies.back(), 8);
    const auto versions = history->versions();
    std::vector<std::int64_t> times;
    for (int rev = 1; rev <= 800; ++rev) {
        times.push_back(start + (rev - 1) * 6 * hour);
    }
    // However often the history thinned itself along the way, the outcome must equal one pass over
    // all 800 times.
    const std::vector<bool> keep = retainedByAge(times, epoch);
    std::vector<std::int64_t> expected;
    for (int rev = 1; rev <= 800; ++rev) {
        if (keep[rev - 1]) {
            expected.push_back(rev);
        }
    }
    EXPECT_EQ(revs(*history), expected);
    // Shows that thinning took place: four a day for 30 days, one a day up to 90 days and one a
    // week beyond come to roughly 120 + 60 + 16.
    EXPECT_LT(expected.size(), 200u);
    for (const auto& v : versions) {
        EXPECT_EQ(history->read(v.rev), *bodies[v.rev - 1]) << "rev " << v.rev;
    }
    EXPECT_TRUE(lines.empty());
}

TEST_F(HistoryTest, SizeCapDropsTheOldest) {
    // Bodies that do not compress: each version costs its whole size.
    std::mt19937 random(7);
    // The fixed seed makes every run use the same bytes, and none of the 64 letters needs escaping
    // in JSON. Each text is 1 MiB.
    const auto noise = [&random](std::int64_t rev) {
        static constexpr std::string_view letters =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-";
        std::string text(1 << 20, ' ');
        for (char& c : text) {
            c = letters[random() % letters.size()];
        }
        return std::make_shared<const std::string>("{\"rev\":" + std::to_string(rev) +
                                                   ",\"tasks\":[\"" + text + "\"]}\n");
    };
    std::vector<std::shared_ptr<const std::string>> bodies;
    bodies.push_back(noise(1));
    auto history = open(1, bodies.back());
    for (int rev = 2; rev <= 45; ++rev) {
        bodies.push_back(noise(rev));
        history->record(rev, bodies.back());
    }
    history->waitIdle();
    // The cap depends on the size of the board, so it is worked out from the last one. The clock
    // stands still, so whatever is missing below went because of size and not age.
    const std::uint64_t cap = History::sizeCap(bodies.back()->size());
    EXPECT_LE(fs::file_size(path), cap);
    const auto kept = revs(*history);
    ASSERT_FALSE(kept.empty());
    EXPECT_GT(kept.front(), 1) << "the oldest went";
    EXPECT_EQ(kept.back(), 45);
    for (std::size_t i = 1; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], kept[i - 1] + 1) << "only the oldest went";
    }
    // The oldest version left must be readable without those dropped before it, so it cannot
    // remain a mere difference from one of them.
    EXPECT_EQ(history->read(kept.front()), *bodies[kept.front() - 1]);
    EXPECT_EQ(history->read(45), *bodies[44]);
}

// A board of a few MB, saved again and again with one title changed, must cost the history a
// small delta a save, as a small board does: the history's reach is bounded by its size cap.
TEST_F(HistoryTest, DeltasOfABigBoardStaySmall) {
    std::mt19937 random(11);
    static constexpr std::array<std::string_view, 12> words = {"보고서", "회의", "정리", "review",
                                                               "draft",  "메일", "예산", "plan",
                                                               "검토",   "초안", "call", "자료"};
    std::vector<std::string> tasks;
    std::size_t bytes = 0;
    while (bytes < (5u << 20)) {
        char id[32];
        // The generator's result type can be wider than 32 bits, while %08x takes an unsigned int.
        std::snprintf(id, sizeof id, "t%zu-%08x", tasks.size(), static_cast<unsigned>(random()));
        std::string title;
        // The limit is drawn anew on each pass, so a title has three to six words: at w = 3 a draw
        // of 0 ends it, and at w = 6 any draw does.
        for (int w = 0; w < 3 + static_cast<int>(random() % 4); ++w) {
            title += std::string(words[random() % words.size()]) + ' ';
        }
        title += std::to_string(random() % 100000);
        tasks.push_back(R"({"id":")" + std::string(id) + R"(","title":")" + title +
                        R"(","status":"todo","pri":)" + std::to_string(random() % 4) +
                        R"(,"tags":[")" + std::string(words[random() % words.size()]) +
                        R"("],"subtasks":[],"createdAt":"2026-01-01T00:00:00.000Z"})");
        bytes += tasks.back().size() + 1;
    }
    // Refers to `tasks`, so each call writes the list as it is at that moment. Revs 1 and 2 are
    // made before any edit and differ in their number alone.
    const auto bodyOf = [&tasks](std::int64_t rev) {
        std::string out = "{\"rev\":" + std::to_string(rev) + ",\"tasks\":[";
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            out += (i > 0 ? "," : "") + tasks[i];
        }
        return std::make_shared<const std::string>(out + "]}\n");
    };
    std::vector<std::shared_ptr<const std::string>> bodies = {bodyOf(1), bodyOf(2)};
    auto history = open(1, bodies[0]);
    history->record(2, bodies[1]);
    history->waitIdle();
    // Taken after rev 2, so that the first version, which has nothing to be a difference from, is
    // left out of the growth.
    const std::uintmax_t before = fs::file_size(path);
    for (int rev = 3; rev <= 10; ++rev) {
        // The whole element is replaced, id included, so a save differs from the last in one task
        // and the rev.
        tasks[random() % tasks.size()] = task(rev, "바뀐 제목 " + std::to_string(rev));
        bodies.push_back(bodyOf(rev));
        history->record(rev, bodies.back());
        history->waitIdle();
    }
    const std::uintmax_t grown = fs::file_size(path) - before;
    // A hundredth of 5 MiB is about 52 KB, or some 6.5 KB for each of the eight versions.
    EXPECT_LT(grown, bytes / 100) << "8 versions of a " << bytes << "-byte board";
    for (int rev = 2; rev <= 10; ++rev) {
        EXPECT_EQ(history->read(rev), *bodies[rev - 1]) << "rev " << rev;
    }
}

TEST_F(HistoryTest, DeletedTasksOfTheLast90Days) {
    now = epoch - 100 * day;
    auto history = open(1, doc(1, {1, 2, 3, 4, 5, 6}));
    now = epoch - 80 * day;
    history->record(2, doc(2, {2, 3, 4, 5, 6}));  // 1 gone, last seen 100 days ago: too old
    now = epoch - 10 * day;
    history->record(3, doc(3, {2, 3, 5, 6}));  // 4 gone
    now = epoch - 5 * day;
    history->record(4, doc(4, {3, 5, 6}));  // 2 gone
    now = epoch - day;
    history->record(5, doc(5, {2, 3, 6, 7}));  // 2 back, 5 gone
    now = epoch;
    history->record(6, doc(6, {3, 6, 7}));  // 2 gone again
    const auto items = history->deleted();
    // Latest deletion first. `rev` is the last version that held the task, and `after` the id of
    // the task before it there: rev 4 is 3, 5, 6, so task 5 comes after "t3", and task 2 led rev
    // 5, so its `after` is empty. Task 2 was deleted twice but is listed once, with its latest
    // deletion.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].task, task(2, "t"));
    EXPECT_EQ(items[0].rev, 5);
    EXPECT_EQ(items[0].deletedNs, epoch);
    EXPECT_EQ(items[0].after, "");
    EXPECT_EQ(items[1].task, task(5, "t"));
    EXPECT_EQ(items[1].rev, 4);
    EXPECT_EQ(items[1].deletedNs, epoch - day);
    EXPECT_EQ(items[1].after, "\"t3\"");
    EXPECT_EQ(items[2].task, task(4, "t"));
    EXPECT_EQ(items[2].rev, 2);
    EXPECT_EQ(items[2].after, "\"t3\"");
    // The same from the file alone, where the texts must be decoded.
    history.reset();
    history = open(6, doc(6, {3, 6, 7}));
    // The empty `after` of task 2 is written as null, and the others go in with the quotes they
    // already have.
    EXPECT_EQ(deletedJson(*history),
              R"({"tasks":[{"task":)" + task(2, "t") +
                  R"(,"deletedAt":"2026-12-16T10:15:00Z","rev":5,"after":null},{"task":)" +
                  task(5, "t") +
                  R"(,"deletedAt":"2026-12-15T10:15:00Z","rev":4,"after":"t3"},{"task":)" +
                  task(4, "t") + R"(,"deletedAt":"2026-12-06T10:15:00Z","rev":2,"after":"t3"}]})");
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

using sync_faults::Failing;
using sync_faults::Target;

// A version whose record could not be flushed does not count, and the file is not written on
// through the descriptor whose flush failed: the next version goes into the file as opened anew,
// and the history reads back whole from it.
TEST_F(HistoryTest, ARecordThatCannotBeFlushedDoesNotCount) {
    auto history = open(1, doc(1, {1}));
    {
        // Flushes of files fail until this object leaves the block.
        const Failing failing(Target::files);
        EXPECT_FALSE(history->recordAndWait(2, doc(2, {1, 2})));
        // One failure for one record: the flush is not tried again.
        EXPECT_EQ(failing.failed(), 1);
    }
    ASSERT_EQ(lines.size(), 1u);
    // The notice tells the user that the record is missing although the board itself was saved.
    EXPECT_EQ(lines[0], "기록을 남기지 못했습니다 (저장은 되었습니다): sync " + path +
                            ": input/output error");
    EXPECT_TRUE(history->recordAndWait(3, doc(3, {1, 2, 3})));
    EXPECT_EQ(revs(*history), (std::vector<std::int64_t>{1, 3}));
    history.reset();
    history = open(3, doc(3, {1, 2, 3}));
    // The bytes of rev 2 may have reached the file before its flush failed, but reopening must not
    // bring that version back.
    EXPECT_EQ(revs(*history), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(history->read(3), *doc(3, {1, 2, 3}));
    EXPECT_TRUE(asideFiles().empty()) << "nothing in the file was taken for damage";
}

// A new history's name that could not be flushed is flushed before its first record counts.
TEST_F(HistoryTest, ANewHistoryWhoseDirectoryCannotBeFlushedRecordsNothing) {
    // Declared outside the block because the history opened under the fault has to live on and
    // record once the fault is over.
    std::unique_ptr<History> history;
    {
        const Failing failing(Target::directories);
        history = open(1, doc(1, {1}));
        EXPECT_TRUE(history->versions().empty());
        EXPECT_GE(failing.failed(), 1);
    }
    ASSERT_EQ(lines.size(), 1u);
    // It is the directory that is named, since the new file's entry in it is what could not be
    // flushed.
    EXPECT_EQ(lines[0],
              "기록을 남기지 못했습니다 (저장은 되었습니다): sync " + dir + ": input/output error");
    EXPECT_TRUE(history->recordAndWait(2, doc(2, {1, 2})));
    // The start-up version stays lost; the history begins with the first record made after the
    // fault.
    EXPECT_EQ(revs(*history), (std::vector<std::int64_t>{2}));
}

}  // namespace
}  // namespace zelvo
