/*
 * Checks how copies left by sync tools are found, read and merged back into the data file. Names
 * are matched first, then directory entries are filtered by name and file type. A board is read
 * from compact JSON, and merge combines the data file, the copy and their common ancestor by task
 * and field. Text that no side changed must keep its exact bytes. The last part records versions
 * in a real history and checks which one is chosen as the ancestor for a given copy.
 */
#include "storage/conflicts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/ancestor.hpp"
#include "history/history.hpp"
#include "document/written_form.hpp"
#include "json/json.hpp"
#include "storage/store.hpp"
#include "test_files.hpp"

namespace zelvo::conflicts {
namespace {

namespace fs = std::filesystem;

// --- names -------------------------------------------------------------------------------------

struct NameCase {
    // The data file's own name; the copy's name is judged against it, so the same name can be a
    // copy of one board and unrelated to another.
    const char* data;
    const char* name;
    bool copy;
};

TEST(ConflictNames, SyncToolPatternsAndNearMisses) {
    // The sync tool's mark belongs between the stem and the extension, or at the end when there is
    // no extension, as with "board". Hence "tasks.json.sync-conflict-…" is refused, and so are a
    // different stem ("tasks2"), a different or further extension, an empty mark
    // ("sync-conflict-.json") and a bracket without its space or its closing half.
    const NameCase cases[] = {
        {"tasks.json", "tasks.sync-conflict-20261216-101500-ABCDEFG.json", true},
        {"tasks.json", "tasks (laptop's conflicted copy 2026-12-16).json", true},
        {"tasks.json", "tasks (conflicted copy 2026-12-16 101500).json", true},
        {"tasks.json", "tasks (conflicted copy).json", true},
        {"my tasks.json", "my tasks.sync-conflict-20261216-101500-ABCDEFG.json", true},
        {"board", "board.sync-conflict-20261216-101500-ABCDEFG", true},
        {"board", "board (desktop's conflicted copy)", true},
        {"tasks.json", "tasks.json", false},
        {"tasks.json", "other.sync-conflict-20261216-101500-ABCDEFG.json", false},
        {"tasks.json", "tasks2.sync-conflict-20261216-101500-ABCDEFG.json", false},
        {"tasks.json", "tasks.sync-conflict-20261216-101500-ABCDEFG.txt", false},
        {"tasks.json", "tasks.sync-conflict-20261216-101500-ABCDEFG.json.tmp", false},
        {"tasks.json", "tasks.sync-conflict-.json", false},
        {"tasks.json", "tasks.json.sync-conflict-20261216-101500-ABCDEFG", false},
        {"tasks.json", "other (conflicted copy 2026-12-16).json", false},
        {"tasks.json", "tasks (laptop's copy 2026-12-16).json", false},
        {"tasks.json", "tasks (conflicted copy 2026-12-16).txt", false},
        {"tasks.json", "tasks(conflicted copy).json", false},
        {"tasks.json", "tasks (conflicted copy.json", false},
        {"tasks.json", "tasks.json.bak", false},
        {"tasks.json", "tasks.json.corrupt-20261216-101500", false},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(isConflictCopyName(c.data, c.name), c.copy) << c.data << " / " << c.name;
    }
}

class ConflictFiles : public ::testing::Test {
  protected:
    void SetUp() override { dir = test_files::makeTempDir("zelvo-conflicts"); }
    void TearDown() override { fs::remove_all(dir); }
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before touch returns.
    void touch(const std::string& name) { std::ofstream(dir + "/" + name) << "{}"; }
    std::string dir;
};

TEST_F(ConflictFiles, OnlyRegularFilesOfThePatternsAreFound) {
    touch("tasks.json");
    touch("tasks.sync-conflict-20261216-101500-ABCDEFG.json");
    touch("tasks (laptop's conflicted copy 2026-12-16).json");
    touch("other.sync-conflict-20261216-101500-ABCDEFG.json");
    touch("tasks.sync-conflict-20261216-101500-ABCDEFG.txt");
    // This directory, like the symlink and the fifo below, has a name that fits the pattern, so
    // its type alone must keep it out of the result.
    fs::create_directory(dir + "/tasks.sync-conflict-20261216-111111-DIRECTORY.json");
    // A symlink to a board elsewhere: following it would read (and later remove) through it.
    touch("elsewhere.json");
    fs::create_symlink(dir + "/elsewhere.json",
                       dir + "/tasks.sync-conflict-20261216-121212-SYMLINK.json");
    ::mkfifo((dir + "/tasks (fifo conflicted copy).json").c_str(), 0600);

    // The vector is compared in order as well as content. The name with " (" comes before the one
    // with ".sync" because a space sorts before a dot. The data file itself is not listed.
    EXPECT_EQ(findConflictCopies(dir + "/tasks.json"),
              (std::vector<std::string>{
                  dir + "/tasks (laptop's conflicted copy 2026-12-16).json",
                  dir + "/tasks.sync-conflict-20261216-101500-ABCDEFG.json",
              }));
}

TEST_F(ConflictFiles, AMissingDirectoryHasNoCopies) {
    EXPECT_TRUE(findConflictCopies(dir + "/nowhere/tasks.json").empty());
}

// --- reading a board ---------------------------------------------------------------------------

// Tasks text as the store holds it: compacted by the document reader.
std::string compact(const std::string& tasks) {
    std::string out;
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns a string.
    EXPECT_TRUE(json::appendCompact(out, tasks)) << tasks;
    return out;
}

TEST(ConflictBoards, WhatReadsAsABoard) {
    struct Case {
        const char* tasks;
        bool board;
    };
    const Case cases[] = {
        {R"([])", true},
        {R"([{"id":"a"},{"id":"b","title":"x"}])", true},
        {R"([{"title":"x","id":"a","subtasks":[{"id":"s","done":true}]}])", true},
        {R"([{"id":"a\u0062"},{"id":"ab"}])", false},  // one id twice, spelled two ways
        {R"([{"id":"a"},{"id":"a"}])", false},
        {R"([{"id":1}])", false},
        {R"([{"title":"no id"}])", false},
        {R"([["id","a"]])", false},
        {R"(["a"])", false},
        {R"({"id":"a"})", false},
        {R"(null)", false},
        {R"("[]")", false},
    };
    for (const Case& c : cases) {
        const std::string text = compact(c.tasks);
        EXPECT_EQ(readBoard(text).has_value(), c.board) << c.tasks;
    }
}

TEST(ConflictBoards, FieldsKeepTheirTextAndALoneSurrogateIsAnId) {
    const std::string text = compact(R"([{"id":"\ud800","title":"a<b","due":null,"pri":1.50}])");
    const auto board = readBoard(text);
    ASSERT_TRUE(board);
    ASSERT_EQ(board->tasks.size(), 1u);
    const Task& task = board->tasks[0];
    // With a single task, its text is the whole array without the two brackets.
    EXPECT_EQ(task.text, text.substr(1, text.size() - 2));
    ASSERT_EQ(task.fields.size(), 4u);
    // Values stay raw JSON, quotes and escapes included, whereas the name checked below is given
    // without quotes.
    EXPECT_EQ(task.fields[1].value, R"("a\u003cb")");
    EXPECT_EQ(task.fields[3].name, "pri");
    EXPECT_EQ(task.fields[3].value, "1.50");
}

// --- merging -----------------------------------------------------------------------------------

struct MergeCase {
    const char* name;
    // The state both sides started from; a difference from it is what counts as a side's change.
    const char* ancestor;
    const char* ours;    // the data file
    const char* theirs;  // the conflict copy
    // The merged board, compared as text, so the order of tasks and of fields matters too.
    const char* result;
    // The three counts describe the step from ours to the result, not what the copy did. A change
    // already in the data file counts as nothing, and a task deleted here but brought back by the
    // copy counts as added.
    std::size_t added;
    std::size_t changed;
    std::size_t deleted;
};

TEST(ConflictMerge, ByTaskAndField) {
    // A field changed on one side takes that side's value; changed on both, it keeps ours.
    // Subtasks are one such value: with "done" set here and subtask t added in the copy, ours
    // stays whole and t is dropped. A deletion holds only if the other side left the task as it
    // was. A task new to ours goes behind the one it follows in the copy: n1 after b, then n2
    // after n1. If that task is not in the result, or there is none, it goes to the front.
    const MergeCase cases[] = {
        {"nothing changed", R"([{"id":"a","t":1}])", R"([{"id":"a","t":1}])",
         R"([{"id":"a","t":1}])", R"([{"id":"a","t":1}])", 0, 0, 0},
        {"changed in the copy only", R"([{"id":"a","t":1},{"id":"b","t":1}])",
         R"([{"id":"a","t":1},{"id":"b","t":1}])", R"([{"id":"a","t":2},{"id":"b","t":1}])",
         R"([{"id":"a","t":2},{"id":"b","t":1}])", 0, 1, 0},
        {"changed in the data file only", R"([{"id":"a","t":1},{"id":"b","t":1}])",
         R"([{"id":"a","t":1},{"id":"b","t":3}])", R"([{"id":"a","t":1},{"id":"b","t":1}])",
         R"([{"id":"a","t":1},{"id":"b","t":3}])", 0, 0, 0},
        {"different fields on both sides", R"([{"id":"a","title":"x","pri":1}])",
         R"([{"id":"a","title":"ours","pri":1}])", R"([{"id":"a","title":"x","pri":3}])",
         R"([{"id":"a","title":"ours","pri":3}])", 0, 1, 0},
        {"one field on both sides: the data file wins", R"([{"id":"a","title":"x","pri":1}])",
         R"([{"id":"a","title":"ours","pri":1}])", R"([{"id":"a","title":"theirs","pri":2}])",
         R"([{"id":"a","title":"ours","pri":2}])", 0, 1, 0},
        {"subtasks are one field", R"([{"id":"a","subtasks":[{"id":"s","done":false}]}])",
         R"([{"id":"a","subtasks":[{"id":"s","done":true}],"due":"2026-12-20"}])",
         R"([{"id":"a","subtasks":[{"id":"s","done":false},{"id":"t","done":false}]}])",
         R"([{"id":"a","subtasks":[{"id":"s","done":true}],"due":"2026-12-20"}])", 0, 0, 0},
        {"a field name spelled with an escape is the same field",
         R"([{"id":"a","title":"x","n":1}])", R"([{"id":"a","title":"x","n":2}])",
         R"([{"id":"a","\u0074itle":"y","n":1}])", R"([{"id":"a","\u0074itle":"y","n":2}])", 0, 1,
         0},
        {"a field added in the copy, one removed in the data file",
         R"([{"id":"a","title":"x","tags":["w"]}])", R"([{"id":"a","title":"y"}])",
         R"([{"id":"a","title":"x","tags":["w"],"doneAt":"z"}])",
         R"([{"id":"a","title":"y","doneAt":"z"}])", 0, 1, 0},
        {"deleted in the copy, unchanged here", R"([{"id":"a"},{"id":"b"}])",
         R"([{"id":"a"},{"id":"b"}])", R"([{"id":"b"}])", R"([{"id":"b"}])", 0, 0, 1},
        {"deleted here, unchanged in the copy", R"([{"id":"a"},{"id":"b"}])", R"([{"id":"b"}])",
         R"([{"id":"a"},{"id":"b"}])", R"([{"id":"b"}])", 0, 0, 0},
        {"deleted in the copy, changed here: kept", R"([{"id":"a","t":1},{"id":"b"}])",
         R"([{"id":"a","t":2},{"id":"b"}])", R"([{"id":"b"}])", R"([{"id":"a","t":2},{"id":"b"}])",
         0, 0, 0},
        {"deleted here, changed in the copy: kept at its neighbour",
         R"([{"id":"z"},{"id":"a","t":1},{"id":"b"}])", R"([{"id":"z"},{"id":"b"}])",
         R"([{"id":"z"},{"id":"a","t":2},{"id":"b"}])",
         R"([{"id":"z"},{"id":"a","t":2},{"id":"b"}])", 1, 0, 0},
        {"added here", R"([{"id":"a"}])", R"([{"id":"n"},{"id":"a"}])", R"([{"id":"a"}])",
         R"([{"id":"n"},{"id":"a"}])", 0, 0, 0},
        {"added in the copy, after its neighbour", R"([{"id":"a"},{"id":"b"},{"id":"c"}])",
         R"([{"id":"c"},{"id":"a"},{"id":"b"}])",
         R"([{"id":"a"},{"id":"b"},{"id":"n1"},{"id":"n2"},{"id":"c"}])",
         R"([{"id":"c"},{"id":"a"},{"id":"b"},{"id":"n1"},{"id":"n2"}])", 2, 0, 0},
        {"added in the copy at its top: to the front", R"([{"id":"a"}])", R"([{"id":"a"}])",
         R"([{"id":"n"},{"id":"a"}])", R"([{"id":"n"},{"id":"a"}])", 1, 0, 0},
        {"added in the copy after a task deleted here: to the front", R"([{"id":"a"},{"id":"b"}])",
         R"([{"id":"b"}])", R"([{"id":"a"},{"id":"n"},{"id":"b"}])", R"([{"id":"n"},{"id":"b"}])",
         1, 0, 0},
        {"one id added on both sides", R"([])", R"([{"id":"n","title":"ours","pri":1}])",
         R"([{"id":"n","title":"theirs","due":"d"}])",
         R"([{"id":"n","title":"ours","pri":1,"due":"d"}])", 0, 1, 0},
        {"no ancestor: everything counts as added", R"([])", R"([{"id":"a","t":1}])",
         R"([{"id":"b"},{"id":"a","t":2}])", R"([{"id":"b"},{"id":"a","t":1}])", 1, 0, 0},
        {"the other device's day: edit, add, delete",
         R"([{"id":"a","title":"A"},{"id":"b","title":"B"},{"id":"c","title":"C"}])",
         R"([{"id":"a","title":"A"},{"id":"b","title":"B"},{"id":"c","title":"C"}])",
         R"([{"id":"a","title":"A2"},{"id":"n","title":"N"},{"id":"c","title":"C"}])",
         R"([{"id":"a","title":"A2"},{"id":"n","title":"N"},{"id":"c","title":"C"}])", 1, 1, 1},
    };
    for (const MergeCase& c : cases) {
        const std::string a = compact(c.ancestor);
        const std::string o = compact(c.ours);
        const std::string t = compact(c.theirs);
        const auto ancestor = readBoard(a);
        const auto ours = readBoard(o);
        const auto theirs = readBoard(t);
        // All three must be boards before they are dereferenced below; the case name tells which
        // row failed.
        ASSERT_TRUE(ancestor && ours && theirs) << c.name;
        const Merged merged = merge(*ours, *theirs, *ancestor);
        EXPECT_EQ(merged.tasks, compact(c.result)) << c.name;
        EXPECT_EQ(merged.added, c.added) << c.name;
        EXPECT_EQ(merged.changed, c.changed) << c.name;
        EXPECT_EQ(merged.deleted, c.deleted) << c.name;
        // The counts of the board before against the board after are the merge's own.
        const auto after = readBoard(merged.tasks);
        ASSERT_TRUE(after) << c.name;
        // Counting again from the two finished boards guards against merge reporting numbers that
        // its own output does not bear out.
        const Counts counts = countChanges(*ours, *after);
        EXPECT_EQ(counts.added, c.added) << c.name;
        EXPECT_EQ(counts.changed, c.changed) << c.name;
        EXPECT_EQ(counts.deleted, c.deleted) << c.name;
    }
}

TEST(ConflictMerge, CountsTextLeavesOutTheZerosButKeepsOne) {
    // Zero counts are left out, but a text with no count at all would be empty, so three zeros
    // give "변경 0".
    const struct {
        Counts counts;
        const char* text;
    } cases[] = {
        {{1, 2, 3}, "추가 1 · 변경 2 · 삭제 3"},
        {{0, 0, 2}, "삭제 2"},
        {{4, 0, 1}, "추가 4 · 삭제 1"},
        {{0, 1, 0}, "변경 1"},
        {{0, 0, 0}, "변경 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countsText(c.counts), c.text);
    }
}

TEST(ConflictMerge, UntouchedTasksKeepTheirBytes) {
    // Spellings that a parse and re-serialisation would not keep: escapes, number forms, key
    // order, an escaped '<'.
    const std::string keep1 = R"({"title":"\u0041 \u003cb\u003e","id":"k1","pri":1.0e0})";
    const std::string keep2 = R"({"id":"k2","title":"\ud83d\ude00","due":null,"n":-0})";
    const std::string theirsOnly = R"({"id":"t","x":1E+2,"title":"\/"})";
    const std::string a = "[" + keep1 + "," + keep2 + "]";
    const std::string o = "[" + keep1 + "," + keep2 + "]";
    // Ancestor and data file are equal, so the one difference is the copy's extra task. It follows
    // keep1 in the copy and must land there in the result, which makes the result equal to the
    // copy byte for byte.
    const std::string t = "[" + keep1 + "," + theirsOnly + "," + keep2 + "]";
    const auto ancestor = readBoard(a);
    const auto ours = readBoard(o);
    const auto theirs = readBoard(t);
    ASSERT_TRUE(ancestor && ours && theirs);
    const Merged merged = merge(*ours, *theirs, *ancestor);
    EXPECT_EQ(merged.tasks, t);
    EXPECT_EQ(merged.added, 1u);
    EXPECT_EQ(merged.changed, 0u);
}

TEST(ConflictMerge, FieldMergeKeepsEachFieldsSpelling) {
    // Each side changes a different field: ours the title, theirs n. The merged task must take the
    // title with its escapes from one text and 2.50 with its trailing zero from the other.
    const auto ancestor = readBoard(R"([{"id":"a","title":"x","n":1}])");
    const auto ours = readBoard(R"([{"id":"a","title":"\u003c\u0079","n":1}])");
    const auto theirs = readBoard(R"([{"id":"a","title":"x","n":2.50}])");
    ASSERT_TRUE(ancestor && ours && theirs);
    EXPECT_EQ(merge(*ours, *theirs, *ancestor).tasks,
              R"([{"id":"a","title":"\u003c\u0079","n":2.50}])");
}

// The history as the store leaves it: each version recorded under its revision.
class ConflictAncestor : public ConflictFiles {
  protected:
    std::unique_ptr<History> openHistory() {
        History::Options options;
        // Any line the history reports fails the test, so a problem while opening or recording
        // cannot pass unnoticed.
        options.notify = [](const std::string& line) { ADD_FAILURE() << line; };
        return History::open(dir + "/tasks.json.history", dir + "/tasks.json", 0, nullptr, options);
    }
    // The document as written to disk for this revision, not the bare task list; lookUp is given
    // the same form to compare with the newest version recorded.
    static std::shared_ptr<const std::string> body(std::int64_t rev, const std::string& tasks) {
        return std::make_shared<const std::string>(*document::format(rev, tasks));
    }
};

// The distance between a version and the copy is the number of tasks added, changed or deleted
// between them. For the first step that is x gone plus a, b and n new, which makes 4. The smallest
// distance wins, and among equals the newest version.
TEST_F(ConflictAncestor, FewestDifferencesThenNewest) {
    const std::string copyText = R"([{"id":"a","t":2},{"id":"b"},{"id":"n"}])";
    const Board copy = *readBoard(copyText);
    struct Step {
        const char* tasks;
        std::int64_t chosen;  // the version chosen once this one is recorded
    };
    // The steps build on one another in a single history, so each row is judged against all
    // versions recorded before it. Row 6 is newest but 1 apart, so row 5 with distance 0 stays
    // chosen.
    const Step steps[] = {
        {R"([{"id":"x"}])", 1},                                    // 1: the only one (4 apart)
        {R"([{"id":"a","t":1},{"id":"b"}])", 2},                   // 2: a changed, n added: 2
        {R"([{"id":"a","t":2}])", 3},                              // 3: b, n added: 2, newer
        {R"([{"id":"a","t":2},{"id":"b"},{"id":"n"}])", 4},        // 4: the same tasks: 0
        {R"([{"id":"n"},{"id":"b"},{"id":"a","t":2}])", 5},        // 5: order is no difference
        {R"([{"id":"a","t":2},{"id":"b"},{"id":"n","x":1}])", 5},  // 6: n changed: 1
    };
    const auto history = openHistory();
    // With no version to choose, the ancestor is the empty list, and a merge then treats the tasks
    // of both sides as added.
    EXPECT_EQ(lookUp(*history, copy, "").ancestorTasks, "[]");  // nothing recorded yet
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        // Revisions start at 1 and match the step numbers, so steps[chosen - 1] below is the
        // version expected.
        const auto rev = static_cast<std::int64_t>(i + 1);
        const auto current = body(rev, steps[i].tasks);
        history->record(rev, current);
        const Recorded recorded = lookUp(*history, copy, *current);
        EXPECT_EQ(recorded.ancestorTasks, compact(steps[steps[i].chosen - 1].tasks)) << rev;
        EXPECT_EQ(recorded.newestRev, rev);
        EXPECT_TRUE(recorded.newestIsCurrent);
        // A data file whose text was never recorded must not pass for the newest version, even
        // though that version exists.
        EXPECT_FALSE(lookUp(*history, copy, *body(rev + 1, "[]")).newestIsCurrent);
    }
}

}  // namespace
}  // namespace zelvo::conflicts
