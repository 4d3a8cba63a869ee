/*
 * Runs the file helpers on real files and checks both what they return and what is left on disk.
 * FilesTest gives its tests a temporary directory of their own, so names such as tasks.json can be
 * reused without clashes. Failures come from real obstacles, such as an overlong name, a directory
 * in the way or a missing parent, and are recognised by errno code or by the text of the message.
 * The tests at the end need no directory: they drive the retry loops with lambdas and the time
 * formatters with fixed values.
 */
#include "sys/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "sys/interrupted.hpp"
#include "sys/wall_clock.hpp"
#include "test_files.hpp"

namespace zelvo::sys {
namespace {

namespace fs = std::filesystem;
using test_files::readFile;
using test_files::writeFile;

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = test_files::makeTempDir("zelvo-files"); }
    void TearDown() override { fs::remove_all(dir); }

    // Uses lstat, so a symlink would report its own mode and not its target's. The mask drops the
    // file type and keeps the permission bits, so the result compares directly with a value such
    // as 0600.
    unsigned modeAt(const std::string& path) const {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    std::string dir;
};

// A name longer than a directory entry may be: fails with ENAMETOOLONG even for root, where a
// read-only directory would not stop anything.
std::string overlongName() {
    // File names on Linux are limited to 255 bytes, so 300 is over the limit while the path as a
    // whole stays well below its own.
    return std::string(300, 'n');
}

TEST_F(FilesTest, ReplaceFileWritesNewBytesWithTheModeAsked) {
    const std::string path = dir + "/tasks.json";
    writeFile(path, "old");
    ::chmod(path.c_str(), 0600);
    // The umask belongs to the process and varies with the environment. Fixing it at 022 makes the
    // second case below predictable: 0666 without 022 is 0644.
    const mode_t umask = ::umask(022);
    struct ModeCase {
        FileMode mode;
        unsigned want;
    };
    // Creating a file with 0660 under this umask would give 0640, so only a mode set explicitly
    // afterwards can satisfy the third case.
    const ModeCase cases[] = {
        {{0600, true}, 0600},   // the mode kept from the file it replaces
        {{0666, false}, 0644},  // a new file's, under the umask
        {{0660, true}, 0660},   // exact: the umask does not take the group's write bit
    };
    // The cases share one path, so each replaces what the one before left. The second finds a file
    // of mode 0600 and must end at 0644, which shows that the old file's mode is not carried over
    // by itself.
    for (const ModeCase& c : cases) {
        // The bits print in decimal: 0600 appears as "384 exact".
        SCOPED_TRACE(std::to_string(c.mode.bits) + (c.mode.exact ? " exact" : ""));
        const Replaced r = replaceFile(path, path + ".tmp", "new bytes", c.mode);
        // The text after << is evaluated only when the assertion fails, which is when there is an
        // error to dereference.
        ASSERT_FALSE(r.error) << r.error->message;
        EXPECT_TRUE(r.renamed);
        EXPECT_EQ(readFile(path), "new bytes");
        EXPECT_EQ(modeAt(path), c.want);
        EXPECT_FALSE(fs::exists(path + ".tmp"));
        // A rename keeps the inode, so the file now at the path must have the inode number
        // recorded in r.st. The replaced file's stamp would differ.
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(r.st.st_ino, st.st_ino) << "the stamp is the new file's";
    }
    ::umask(umask);
}

TEST_F(FilesTest, ReplaceFileNeverWritesThroughASymlinkAtTheTemporaryName) {
    const std::string path = dir + "/tasks.json";
    const std::string victim = dir + "/victim";
    writeFile(path, "old");
    writeFile(victim, "keep me");
    // An open that follows links would truncate the victim here. The link itself has to go before
    // the temporary file is created.
    fs::create_symlink(victim, path + ".tmp");
    const Replaced r = replaceFile(path, path + ".tmp", "new", {0644, false});
    ASSERT_FALSE(r.error) << r.error->message;
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_EQ(readFile(path), "new");
    // Reading goes through links, so the content check above would also pass for a link moved into
    // place. This one rules that out.
    EXPECT_FALSE(fs::is_symlink(path));
}

TEST_F(FilesTest, FailedReplaceLeavesTheTargetAndNoTemporaryFile) {
    const std::string path = dir + "/tasks.json";
    writeFile(path, "old");
    struct FailCase {
        const char* what;
        std::string temporary;
        std::string prefix;  // of the error's text
        int code;
    };
    // A directory under the temporary name is not removed to make the file anew.
    fs::create_directories(dir + "/busy.tmp/inside");
    // The prefixes show how far each attempt got. An old temporary is removed first, and unlink on
    // a directory gives EISDIR on Linux. In the last case the removal meets ENOENT too, but that
    // is no error at this step, so the failure is reported by the open that follows.
    const FailCase cases[] = {
        {"a directory under the temporary name", dir + "/busy.tmp",
         "remove " + dir + "/busy.tmp: ", EISDIR},
        {"a temporary name that cannot be created", dir + "/" + overlongName(),
         "remove " + dir + "/" + overlongName() + ": ", ENAMETOOLONG},
        {"a temporary file in a directory that does not exist", dir + "/none/tasks.json.tmp",
         "open " + dir + "/none/tasks.json.tmp: ", ENOENT},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Replaced r = replaceFile(path, c.temporary, "new", {0644, false});
        ASSERT_TRUE(r.error);
        EXPECT_FALSE(r.renamed);
        EXPECT_EQ(r.error->code, c.code) << r.error->message;
        // rfind with position 0 can match only at the start, so this is a prefix test that leaves
        // the system's own wording open.
        EXPECT_EQ(r.error->message.rfind(c.prefix, 0), 0u) << r.error->message;
        EXPECT_EQ(readFile(path), "old");
    }
    EXPECT_TRUE(fs::exists(dir + "/busy.tmp/inside"));
}

TEST_F(FilesTest, FailedRenameRemovesTheWrittenTemporaryFile) {
    // A directory at the target: the file is written and flushed, then the rename refuses.
    const std::string path = dir + "/target";
    // The child keeps the directory from being empty and lets the last check show that its
    // contents were not touched.
    fs::create_directories(path + "/inside");
    const Replaced r = replaceFile(path, dir + "/target.tmp", "new", {0644, false});
    ASSERT_TRUE(r.error);
    EXPECT_FALSE(r.renamed);
    // The error names the rename, so the steps before it had succeeded and a complete temporary
    // file existed that had to be deleted.
    EXPECT_EQ(r.error->message.rfind("rename " + dir + "/target.tmp " + path + ": ", 0), 0u)
        << r.error->message;
    EXPECT_FALSE(fs::exists(dir + "/target.tmp"));
    EXPECT_TRUE(fs::exists(path + "/inside"));
}

TEST_F(FilesTest, SecondNameIsALinkOrACopyAndAFailureKeepsTheTarget) {
    const std::string path = dir + "/tasks.json";
    const std::string target = path + ".bak";
    const std::string staging = path + ".tmp";
    writeFile(path, "now");
    // The target needs to be a file of its own: rename does nothing when both names already link
    // to the same file, and staging would then remain.
    writeFile(target, "before");
    writeFile(staging, "leftover");  // of a save that ended early: taken over
    // The leftover would make a link to the staging name fail with EEXIST, so it must be cleared
    // first. The new name is made at staging and then renamed over the target, which replaces the
    // old backup in one step.
    ASSERT_FALSE(makeSecondName(path, target, staging, {0600, true}));
    struct stat original {
    }, second{};
    ASSERT_EQ(::stat(path.c_str(), &original), 0);
    ASSERT_EQ(::stat(target.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, original.st_ino) << "a hard link where one can be made";
    EXPECT_FALSE(fs::exists(staging));

    struct FailCase {
        const char* what;
        std::string path;
        std::string target;
        std::string prefix;  // of the error's text
    };
    fs::create_directories(dir + "/dir.bak/inside");
    // For the missing file the link fails first and the copy is tried next, hence an error from
    // open. For the directory the staging name is made and only the rename fails, so staging has
    // to be cleaned up again.
    const FailCase cases[] = {
        // No link and nothing to copy.
        {"a missing file", dir + "/none.json", target, "open " + dir + "/none.json: "},
        {"a directory at the target", path, dir + "/dir.bak",
         "rename " + staging + " " + dir + "/dir.bak: "},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto error = makeSecondName(c.path, c.target, staging, {0600, true});
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message.rfind(c.prefix, 0), 0u) << error->message;
        EXPECT_FALSE(fs::exists(staging));
    }
    // The first failing case aimed at this same target, which must still hold what the successful
    // call put there.
    EXPECT_EQ(readFile(target), "now");
    EXPECT_TRUE(fs::exists(dir + "/dir.bak/inside"));
}

TEST_F(FilesTest, SecondNameAcrossFileSystemsIsAFlushedCopyWithTheModeGiven) {
    // No hard link reaches another file system (EXDEV): the file there is copied.
    std::string other = "/dev/shm/zelvo-files-XXXXXX";
    // mkdtemp writes the unique ending over the X characters, so it needs the string's own
    // writable buffer, and `other` then holds the real name.
    if (::mkdtemp(other.data()) == nullptr) {
        GTEST_SKIP() << "no /dev/shm to make a file on another file system";
    }
    struct stat here {
    }, there{};
    // With equal device numbers a hard link would succeed and the copy would not be exercised, so
    // the test is skipped.
    if (::stat(dir.c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "/dev/shm is the file system of " << dir;
    }
    const std::string path = other + "/tasks.json";
    writeFile(path, "now");
    ::chmod(path.c_str(), 0644);
    // Target and staging share a directory because the final rename cannot cross file systems
    // either.
    const std::string target = dir + "/tasks.json.bak";
    writeFile(target, "before");
    // The source has 0644 and the call asks for 0600, so the mode found below can only come from
    // the argument.
    const auto error = makeSecondName(path, target, dir + "/tasks.json.tmp", {0600, true});
    // Comes before the assertions because ASSERT_FALSE may leave the test early and TearDown
    // removes only dir. It also means the target is read back with the source already gone.
    fs::remove_all(other);
    ASSERT_FALSE(error) << error->message;
    EXPECT_EQ(readFile(target), "now");
    EXPECT_EQ(modeAt(target), 0600u);
    EXPECT_FALSE(fs::exists(dir + "/tasks.json.tmp"));
}

TEST_F(FilesTest, WriteNewFileRefusesATakenNameAndKeepsWhatIsThere) {
    const std::string path = dir + "/new";
    const std::string victim = dir + "/victim";
    writeFile(victim, "keep me");
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a symlink" : "a file");
        // Removes the link itself on the second pass, not the victim behind it. On the first pass
        // nothing is there, which fs::remove does not treat as an error.
        fs::remove(path);
        if (link) {
            fs::create_symlink(victim, path);
        } else {
            writeFile(path, "there");
        }
        const Written w = writeNewFile(path, "new", {0644, false});
        ASSERT_TRUE(w.error);
        // EEXIST is what an exclusive create reports for a name in use, and it counts a symlink as
        // such without following it.
        EXPECT_EQ(w.error->code, EEXIST);
        EXPECT_EQ(readFile(victim), "keep me");
        EXPECT_EQ(fs::is_symlink(path), link);
    }
}

TEST_F(FilesTest, WriteNewFileCanHandTheDescriptorOver) {
    const std::string path = dir + "/kept";
    Written w = writeNewFile(path, "head", {0644, false}, Keep::open);
    ASSERT_FALSE(w.error) << w.error->message;
    ASSERT_TRUE(w.fd.valid());
    // The 4 is the offset, not a length: the five bytes of "+tail" go right after the four of
    // "head", nine in all.
    ASSERT_FALSE(writeAllAt(w.fd.get(), "+tail", 4, path));
    std::string back(9, '\0');
    // Reading through the same descriptor shows that it was opened for reading as well as writing.
    ASSERT_FALSE(readExactlyAt(w.fd.get(), back.data(), back.size(), 0, path));
    EXPECT_EQ(back, "head+tail");
    // Past the end is an error, not a short read taken for the whole.
    const auto past = readExactlyAt(w.fd.get(), back.data(), back.size(), 1, path);
    ASSERT_TRUE(past);
    EXPECT_EQ(past->code, EIO);
}

TEST_F(FilesTest, ReadWholeFileTellsMissingFromUnreadable) {
    const std::string path = dir + "/file";
    writeFile(path, std::string(200'000, 'x'));  // more than one read's buffer
    const FileRead whole = readWholeFile(path);
    ASSERT_TRUE(whole.data);
    EXPECT_EQ(whole.data->size(), 200'000u);
    EXPECT_EQ(whole.st.st_size, 200'000);

    // missing() lets a caller tell a file that is not there from one that is there but cannot be
    // read, as the pipe below shows.
    const FileRead missing = readWholeFile(dir + "/none");
    EXPECT_TRUE(missing.missing());
    EXPECT_EQ(missing.error->message, "open " + dir + "/none: no such file or directory");

    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    const FileRead fifo = readWholeFile(dir + "/fifo");  // would block if it were opened to read
    ASSERT_TRUE(fifo.error);
    EXPECT_FALSE(fifo.missing());
    EXPECT_EQ(fifo.error->message, "open " + dir + "/fifo: not a regular file but a named pipe");

    const FileRead directory = readWholeFile(dir);
    ASSERT_TRUE(directory.error);
    EXPECT_EQ(directory.error->code, EISDIR);

    fs::create_symlink(path, dir + "/link");
    EXPECT_TRUE(readWholeFile(dir + "/link").data);
    const FileRead refused = readWholeFile(dir + "/link", Links::refuse);
    ASSERT_TRUE(refused.error);
    // ELOOP is also what open with O_NOFOLLOW gives for a symlink as the last component. The
    // default, one line up, follows the link.
    EXPECT_EQ(refused.error->code, ELOOP);
}

TEST_F(FilesTest, MoveAsideTakesTheNextFreeStampedName) {
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so month 2 is March. The single-digit fields
    // check the zero padding: 9, 5 and 7 become 090507.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 2;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 7;
    const std::string path = dir + "/tasks.json";
    const std::string base = path + ".corrupt-20260302-090507";
    // The second and third move within one second keep the ones before them.
    for (const std::string& want : {base, base + "-2", base + "-3"}) {
        // The bytes carry the name they should end up under, so the loop below can tell whether a
        // later move overwrote an earlier file.
        writeFile(path, "bytes for " + want);
        const MovedAside moved = moveAside(path, local);
        ASSERT_FALSE(moved.error) << moved.error->message;
        EXPECT_EQ(moved.to, want);
        EXPECT_FALSE(fs::exists(path));
    }
    for (const std::string& name : {base, base + "-2", base + "-3"}) {
        EXPECT_EQ(readFile(name), "bytes for " + name);
    }
    // A symlink under the name is taken too, never replaced.
    fs::create_symlink(dir + "/elsewhere", base + "-4");
    writeFile(path, "fifth");
    // The link at "-4" points to nothing, so a check that follows links would take the name for
    // free and the rename would replace it.
    EXPECT_EQ(moveAside(path, local).to, base + "-5");
    EXPECT_TRUE(fs::is_symlink(base + "-4"));
}

TEST_F(FilesTest, MoveAsideThatCannotRenameLeavesTheFile) {
    // 240 characters fit in a name, but ".corrupt-" adds 9 and the stamp 15, which makes 264 and
    // exceeds 255.
    const std::string path = dir + "/" + std::string(240, 't');
    writeFile(path, "corrupt");
    const MovedAside moved = moveAside(path, localNow());
    EXPECT_FALSE(moved.to);
    ASSERT_TRUE(moved.error);
    EXPECT_EQ(moved.error->code, ENAMETOOLONG);
    // The stamp comes from the real clock, so the comparison stops just before it.
    EXPECT_EQ(moved.error->message.rfind("rename " + path + " " + path + ".corrupt-", 0), 0u)
        << moved.error->message;
    EXPECT_EQ(readFile(path), "corrupt");
}

TEST_F(FilesTest, MakeDirectoriesCreatesEachMissingLevel) {
    // With an empty umask a level created with a wider mode would show it, so the checks on "a"
    // and "c" prove that 0700 was applied to both.
    const mode_t umask = ::umask(0);
    const std::string deep = dir + "/a/b/c";
    ASSERT_FALSE(makeDirectories(deep, 0700));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(modeAt(dir + "/a"), 0700u);
    EXPECT_EQ(modeAt(deep), 0700u);
    EXPECT_FALSE(makeDirectories(deep)) << "one already there is no error";
    ::umask(umask);

    writeFile(dir + "/file", "x");
    const auto underFile = makeDirectories(dir + "/file/sub");
    ASSERT_TRUE(underFile);
    EXPECT_EQ(underFile->code, ENOTDIR);
    const auto overFile = makeDirectories(dir + "/file");
    ASSERT_TRUE(overFile);
    // mkdir alone would say that the name exists. The message tells instead that what exists is no
    // directory, unlike the accepted repeat call above.
    EXPECT_EQ(overFile->message, "mkdir " + dir + "/file: not a directory");
}

TEST_F(FilesTest, SyncDirectoryReportsWhatCannotBeFlushed) {
    EXPECT_FALSE(syncDirectory(dir));
    const auto missing = syncDirectory(dir + "/none");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, ENOENT);
    writeFile(dir + "/file", "x");
    const auto notDirectory = syncDirectory(dir + "/file");
    ASSERT_TRUE(notDirectory);
    // A regular file can be flushed, so ENOTDIR shows that the helper insists on a directory.
    EXPECT_EQ(notDirectory->code, ENOTDIR);
}

TEST(RetryOnInterrupt, RepeatsOnlyAnInterruptedCall) {
    int calls = 0;
    const int interruptedTwice = retryOnInterrupt([&] {
        // The first two calls return -1 with EINTR and the third returns 7. The counter rises
        // here, so the next line sees the new value.
        errno = ++calls < 3 ? EINTR : 0;
        return calls < 3 ? -1 : 7;
    });
    EXPECT_EQ(interruptedTwice, 7);
    EXPECT_EQ(calls, 3);
    calls = 0;
    const int failed = retryOnInterrupt([&] {
        ++calls;
        // Any errno but EINTR ends the loop after one call, and the caller still finds it in
        // errno.
        errno = EBADF;
        return -1;
    });
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(calls, 1);
}

TEST(RetryOnInterrupt, ANegatedErrnoReturnIsRepeatedOnlyWhenInterrupted) {
    // This variant reads the error from the return value, not from errno. After two -EINTR results
    // an error, a zero and a positive count must each come through unchanged.
    for (const int failure : {-EBADF, 0, 5}) {
        SCOPED_TRACE(failure);
        int calls = 0;
        const int result = retryOnInterruptReturned([&] { return ++calls < 3 ? -EINTR : failure; });
        EXPECT_EQ(result, failure);
        EXPECT_EQ(calls, 3);
    }
}

TEST(UtcTime, IsoStampToTheSecondInUtc) {
    const struct {
        std::time_t t;
        const char* iso;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {1'798'756'090, "2026-12-31T22:28:10Z"},
        {253'402'300'800, "10000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isoUtcSeconds(c.t), c.iso) << c.t;
        // In C++ the remainder of a negative number is negative: -1 % 60 is -1, and adding 60
        // before the second remainder gives the expected 59.
        EXPECT_EQ(utcTime(c.t).tm_sec, static_cast<int>(((c.t % 60) + 60) % 60)) << c.t;
    }
}

TEST(LocalStamp, TwoDigitsForEachFieldAfterTheYear) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    // Month 11 is December, as tm_mon starts at 0.
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 0;
    local.tm_sec = 9;
    EXPECT_EQ(localStamp(local), "20261231-230009");
}

}  // namespace
}  // namespace zelvo::sys
