/*
 * Defines fsync and fdatasync in the test program, so that flushes can be made to fail on demand.
 * A Failing object arms this for files or for directories through shared atomics, and its
 * destructor disarms it. The two wrappers look at the descriptor's type and either fail with the
 * chosen errno or call the C library's function. The tests use this to check replaceFile before
 * and after its rename.
 */
#include "sync_faults.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "sys/files.hpp"
#include "test_files.hpp"

namespace zelvo::sync_faults {
namespace {

// 0: nothing fails; else 1 + the Target.
std::atomic<int> failing{0};
std::atomic<int> failure{EIO};
std::atomic<int> failedCount{0};

bool shouldFail(int fd) {
    const int target = failing.load();
    if (target == 0) {
        return false;
    }
    // A descriptor that fstat rejects goes to the real call, which reports the error itself.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    const bool directory = S_ISDIR(st.st_mode);
    // With directories armed the right side is true and only directories fail. With files armed it
    // is false, so everything that is not a directory fails.
    return directory == (target - 1 == static_cast<int>(Target::directories));
}

using SyncCall = int (*)(int);

int passOn(const char* name, int fd) {
    // RTLD_NEXT finds the definition after this program's own; calling fsync by name here would
    // recurse.
    const auto real = reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name));
    return real(fd);
}

int failOrPassOn(const char* name, int fd) {
    if (shouldFail(fd)) {
        ++failedCount;
        errno = failure.load();
        return -1;
    }
    return passOn(name, fd);
}

}  // namespace

// `failing` is set last because a nonzero value makes the wrappers use the other two. The state is
// shared, so only one object may be alive at a time.
Failing::Failing(Target target, int err) {
    failure = err;
    failedCount = 0;
    failing = 1 + static_cast<int>(target);
}

Failing::~Failing() {
    failing = 0;
}

int Failing::failed() const {
    return failedCount.load();
}

}  // namespace zelvo::sync_faults

// C linkage gives the plain symbol name that other code's calls bind to.
extern "C" int fsync(int fd) {
    return zelvo::sync_faults::failOrPassOn("fsync", fd);
}

extern "C" int fdatasync(int fd) {
    return zelvo::sync_faults::failOrPassOn("fdatasync", fd);
}

namespace zelvo::sys {
namespace {

namespace fs = std::filesystem;
using sync_faults::Failing;
using sync_faults::Target;
using test_files::readFile;
using test_files::writeFile;

class SyncFailureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = test_files::makeTempDir("zelvo-sync");
        path = dir + "/tasks.json";
        writeFile(path, "old");
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string dir;
    std::string path;
};

TEST_F(SyncFailureTest, AFileThatCannotBeFlushedNeverReplacesTheTarget) {
    const Failing failing(Target::files);
    const Replaced r = replaceFile(path, path + ".tmp", "new", {0644, false});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message, "sync " + path + ".tmp: input/output error");
    EXPECT_FALSE(r.renamed);
    EXPECT_EQ(failing.failed(), 1) << "the failed flush is not tried again";
    EXPECT_EQ(readFile(path), "old");
    EXPECT_FALSE(fs::exists(path + ".tmp")) << "no fragment is left";
}

TEST_F(SyncFailureTest, ADirectoryThatCannotBeFlushedIsReportedAfterTheRename) {
    {
        // The block ends this object's life before the next one arms the shared state afresh.
        const Failing failing(Target::directories);
        const Replaced r = replaceFile(path, path + ".tmp", "new", {0644, false});
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->message, "sync " + dir + ": input/output error");
        EXPECT_TRUE(r.renamed) << "the new bytes are in place, but not known to be durable";
        EXPECT_EQ(readFile(path), "new");
    }
    {
        // A file system that cannot flush a directory at all has nothing to flush.
        const Failing failing(Target::directories, EINVAL);
        EXPECT_FALSE(syncDirectory(dir));
        // The count proves that the flush was attempted and its EINVAL accepted, not that the call
        // was skipped.
        EXPECT_EQ(failing.failed(), 1);
    }
}

}  // namespace
}  // namespace zelvo::sys
