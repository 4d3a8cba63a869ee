/*
 * Checks how paths are chosen, cleaned and resolved. The first groups are tables of input and
 * expected text, and the functions under test get the environment values and working directory as
 * arguments, so results do not depend on the machine. ResolveDataPathTest then builds real
 * directories and symlinks, because following links needs the disk. The last test covers the one
 * function here that looks up the working directory itself.
 */
#include "sys/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_files.hpp"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

TEST(DefaultDataPath, FromEnvironmentValues) {
    struct PathCase {
        const char* xdg;
        const char* home;
        std::string want;
    };
    // An absolute xdg wins over home, and an empty one counts as unset. A relative xdg leads
    // straight to the file name in the working directory, without trying home: "cfg" with
    // "/home/u" gives "zelvo-tasks.json". A relative home is used as it stands.
    const PathCase pathCases[] = {
        {"/x/cfg", "/home/u", "/x/cfg/zelvo/tasks.json"},
        {"/x//cfg/./", nullptr, "/x/cfg/zelvo/tasks.json"},
        {"/", nullptr, "/zelvo/tasks.json"},
        {"cfg", "/home/u", "zelvo-tasks.json"},
        {"./cfg", nullptr, "zelvo-tasks.json"},
        {"", "/home/u", "/home/u/.config/zelvo/tasks.json"},
        {nullptr, "/home/u/", "/home/u/.config/zelvo/tasks.json"},
        {nullptr, "/home/a/../b", "/home/b/.config/zelvo/tasks.json"},
        {nullptr, "rel", "rel/.config/zelvo/tasks.json"},
        {nullptr, "", "zelvo-tasks.json"},
        {"", "", "zelvo-tasks.json"},
        {nullptr, nullptr, "zelvo-tasks.json"},
    };
    for (const PathCase& c : pathCases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "<unset>") + " / " +
                     (c.home ? c.home : "<unset>"));
        EXPECT_EQ(defaultDataPath(c.xdg, c.home), c.want);
    }
}

TEST(CleanPath, LexicalRules) {
    // A ".." cancels the name before it, and is kept when a relative path has none left: in
    // "a/../.." the first removes "a" and the second stays. At the root it is dropped. Names that
    // merely contain dots, such as "..a" or "...", are ordinary.
    const std::pair<std::string, std::string> pathCases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"a/b", "a/b"},
        {"a//b///c", "a/b/c"},
        {"a/b/", "a/b"},
        {"./a/./b/.", "a/b"},
        {"a/b/../c", "a/c"},
        {"a/../..", ".."},
        {"../../a", "../../a"},
        {"a/../../b/..", ".."},
        {"/..", "/"},
        {"/../a/..//b", "/b"},
        {"/a/b/c/../../..", "/"},
        {"a/..", "."},
        {"..a/b..", "..a/b.."},
        {"/a/.../b", "/a/.../b"},
    };
    for (const auto& [in, want] : pathCases) {
        EXPECT_EQ(cleanPath(in), want) << "input: " << in;
    }
}

TEST(AbsolutePath, JoinsRelativePathsToTheWorkingDirectory) {
    // Four ".." from a directory two levels deep stop at the root, hence "/t.json". An input that
    // is already absolute ignores the working directory and is only cleaned.
    const std::pair<std::string, std::string> pathCases[] = {
        {"tasks.json", "/work/dir/tasks.json"},
        {"./sub/../t.json", "/work/dir/t.json"},
        {"../../../../t.json", "/t.json"},
        {"", "/work/dir"},
        {".", "/work/dir"},
        {"/abs//x/./y/", "/abs/x/y"},
        {"/", "/"},
    };
    for (const auto& [in, want] : pathCases) {
        EXPECT_EQ(absolutePath(in, "/work/dir/"), want) << "input: " << in;
    }
    // A working directory that is itself a slash must not lead to "//a".
    EXPECT_EQ(absolutePath("a", "/"), "/a");
}

TEST(PathParts, DirectoryAndBaseName) {
    struct PartCase {
        std::string path;
        std::string directory;
        std::string base;
    };
    const PartCase partCases[] = {
        {"/a/b/tasks.json", "/a/b", "tasks.json"},
        {"/tasks.json", "/", "tasks.json"},
        {"/", "/", ""},
        // No slash: the file lies in the working directory, not at the root.
        {"tasks.json", ".", "tasks.json"},
        {"sub/tasks.json", "sub", "tasks.json"},
        {"", ".", ""},
    };
    for (const PartCase& c : partCases) {
        EXPECT_EQ(directoryOf(c.path), c.directory) << "input: " << c.path;
        EXPECT_EQ(baseNameOf(c.path), c.base) << "input: " << c.path;
    }
}

class ResolveDataPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The temporary directory itself may lie behind a symlink; compare against its real name.
        dir = fs::canonical(test_files::makeTempDir("zelvo-paths")).string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string dir;
};

TEST_F(ResolveDataPathTest, EveryWayOfNamingAFileGivesTheSamePath) {
    fs::create_directories(dir + "/real/deep");
    std::ofstream(dir + "/real/tasks.json") << "{}";
    fs::create_directory_symlink(dir + "/real", dir + "/linkdir");
    // A relative target is stored as plain text and counts from the link's own directory.
    // chain.json then needs two hops to reach the file.
    fs::create_symlink("real/tasks.json", dir + "/relative-link.json");
    fs::create_symlink(dir + "/relative-link.json", dir + "/chain.json");
    // Not there yet: the first save creates them.
    fs::create_symlink("../new.json", dir + "/real/deep/dangling.json");
    // Here not even the parent directories of the target exist, so resolving cannot depend on
    // finding them.
    fs::create_symlink(dir + "/real/missing/dir/x.json", dir + "/dangling-far.json");
    fs::create_directory_symlink(dir + "/real/deep", dir + "/deeplink");

    struct Case {
        std::string given;
        std::string want;
    };
    // Where the tail of a path does not exist, the existing part is resolved and the rest
    // appended: "linkdir/a/b/missing.json" becomes "real/a/b/missing.json". For
    // "deeplink/dangling.json", counting "../new.json" from the name given would yield dir +
    // "/new.json", but the link lies in real/deep, so "real/new.json" is right.
    const Case cases[] = {
        {dir + "/real/tasks.json", dir + "/real/tasks.json"},
        {dir + "/linkdir/tasks.json", dir + "/real/tasks.json"},
        {dir + "/relative-link.json", dir + "/real/tasks.json"},
        {dir + "/chain.json", dir + "/real/tasks.json"},
        {dir + "/real/missing.json", dir + "/real/missing.json"},
        {dir + "/linkdir/a/b/missing.json", dir + "/real/a/b/missing.json"},
        // A relative target counts from the directory the link really lies in.
        {dir + "/deeplink/dangling.json", dir + "/real/new.json"},
        {dir + "/real/deep/dangling.json", dir + "/real/new.json"},
        {dir + "/dangling-far.json", dir + "/real/missing/dir/x.json"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveDataPath(c.given), c.want) << "given " << c.given;
    }
}

TEST_F(ResolveDataPathTest, ALoopIsLeftForOpeningToReport) {
    fs::create_symlink(dir + "/b.json", dir + "/a.json");
    fs::create_symlink(dir + "/a.json", dir + "/b.json");
    // The path comes back as given, without hanging and without an error of its own.
    EXPECT_EQ(resolveDataPath(dir + "/a.json"), dir + "/a.json");
}

TEST(AbsoluteDataPath, AnAbsolutePathNeedsNoWorkingDirectory) {
    std::string error;
    EXPECT_EQ(absoluteDataPath("/x/../y//tasks.json", error), "/y/tasks.json");
    // The error string is an out parameter that stays empty on success.
    EXPECT_EQ(error, "");
    const auto relative = absoluteDataPath("a/./b.json", error);
    ASSERT_TRUE(relative);
    // The test does not control its working directory, so the expected value is computed from the
    // current one.
    EXPECT_EQ(*relative, absolutePath("a/b.json", fs::current_path().string()));
}

}  // namespace
}  // namespace zelvo
