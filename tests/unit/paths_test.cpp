/*
 * Checks how a data path is turned into the one real path behind it, using links made in a
 * temporary directory of the test's own. The fixture builds that directory, and the cases resolve
 * names through file links, directory links, chains and links to files that do not exist yet. A
 * link loop must come back as it was given. The last test covers making a path absolute, which
 * works on the text and the working directory.
 */
#include "server/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zelvo {
namespace {

namespace fs = std::filesystem;

class ResolveDataPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zelvo-paths-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's in place, so tmpl names the new
        // directory afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        // The temporary directory itself may lie behind a symlink; compare against its real name.
        dir = fs::canonical(tmpl).string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string dir;
};

TEST_F(ResolveDataPathTest, EveryWayOfNamingAFileGivesTheSamePath) {
    fs::create_directories(dir + "/real/deep");
    std::ofstream(dir + "/real/tasks.json") << "{}";
    fs::create_directory_symlink(dir + "/real", dir + "/linkdir");
    fs::create_symlink("real/tasks.json", dir + "/relative-link.json");
    fs::create_symlink(dir + "/relative-link.json", dir + "/chain.json");
    // Not there yet: the first save creates them.
    fs::create_symlink("../new.json", dir + "/real/deep/dangling.json");
    fs::create_symlink(dir + "/real/missing/dir/x.json", dir + "/dangling-far.json");
    fs::create_directory_symlink(dir + "/real/deep", dir + "/deeplink");

    struct Case {
        std::string given;
        std::string want;
    };
    // Reached through deeplink, "../new.json" must give real/new.json. Counted from the name as
    // typed, it would give new.json beside real. Where trailing parts are missing, as in
    // linkdir/a/b, the existing part is resolved and the rest is appended.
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
    // A symlink may be made before its target exists, which is what lets the two point at each
    // other.
    fs::create_symlink(dir + "/b.json", dir + "/a.json");
    fs::create_symlink(dir + "/a.json", dir + "/b.json");
    EXPECT_EQ(resolveDataPath(dir + "/a.json"), dir + "/a.json");
}

TEST(AbsoluteDataPath, AnAbsolutePathNeedsNoWorkingDirectory) {
    std::string error;
    EXPECT_EQ(absoluteDataPath("/x/../y//tasks.json", error), "/y/tasks.json");
    EXPECT_EQ(error, "");
    const auto relative = absoluteDataPath("a/./b.json", error);
    ASSERT_TRUE(relative);
    // The expected value is built from the current directory, so the test holds wherever it is
    // run.
    EXPECT_EQ(*relative, absolutePath("a/b.json", fs::current_path().string()));
}

}  // namespace
}  // namespace zelvo
