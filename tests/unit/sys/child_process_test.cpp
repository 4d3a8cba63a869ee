#include "sys/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// The state letter of process `pid` from /proc ('Z' for a zombie), or 0 once it is gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return 0;
    }
    // The command name is in parentheses and may hold anything; the state follows it.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Waits (bounded) until `pid` is gone entirely: reaped, not merely ended.
bool reapedWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (processState(pid) != 0) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Restores SIGCHLD's disposition after a test that changes it.
class ChildProcess : public ::testing::Test {
  protected:
    void SetUp() override { ::sigaction(SIGCHLD, nullptr, &saved_); }
    void TearDown() override { ::sigaction(SIGCHLD, &saved_, nullptr); }

  private:
    struct sigaction saved_ {};
};

TEST_F(ChildProcess, CollectsTheOutputOfAChildThatSucceeds) {
    const Output out = runForOutput("sh", {"-c", "printf 'a b\\n'; printf c"}, 5000ms);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.text, "a b\nc");
}

TEST_F(ChildProcess, FailuresAreReturnedNotTakenForOutput) {
    const struct {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"non-zero exit", "sh", {"-c", "echo partial; exit 3"}, "sh exited with status 3"},
        {"killed", "sh", {"-c", "kill -9 $$"}, "sh was ended by signal 9"},
        {"not on PATH", "zelvo-no-such-program", {}, "start zelvo-no-such-program: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Output out = runForOutput(c.program, c.args, 5000ms);
        EXPECT_TRUE(out.error.starts_with(c.error)) << out.error;
    }
}

TEST_F(ChildProcess, AChildThatHangsIsKilledAtTheTimeout) {
    const auto start = std::chrono::steady_clock::now();
    const Output out = runForOutput("sleep", {"30"}, 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(out.error, "sleep did not finish within 200 ms");
}

// A parent that ignores SIGCHLD hands that on; the kernel would then take the status that tells
// success from failure.
TEST_F(ChildProcess, AnInheritedIgnoredSigchldDoesNotHideTheStatus) {
    ::signal(SIGCHLD, SIG_IGN);
    EXPECT_EQ(runForOutput("sh", {"-c", "echo ok"}, 5000ms).error, "");
    EXPECT_EQ(runForOutput("sh", {"-c", "exit 1"}, 5000ms).error, "sh exited with status 1");
}

TEST_F(ChildProcess, ADetachedChildIsReapedWithoutAZombie) {
    const Started started = startDetached("sh", {"-c", "exit 0"});
    ASSERT_EQ(started.error, "");
    ASSERT_GT(started.pid, 0);
    EXPECT_TRUE(reapedWithin(started.pid, 5000ms))
        << "state " << processState(started.pid) << " after the child ended";
}

// The launcher may still run when the next program is waited for; waiting for that one must
// neither fail nor take the launcher's status.
TEST_F(ChildProcess, AWaitedChildAfterADetachedOneStillReportsItsStatus) {
    const Started launcher = startDetached("sleep", {"0.3"});
    ASSERT_EQ(launcher.error, "");
    EXPECT_EQ(runForOutput("sh", {"-c", "echo ok"}, 5000ms).text, "ok\n");
    EXPECT_EQ(runForOutput("sh", {"-c", "exit 2"}, 5000ms).error, "sh exited with status 2");
    EXPECT_TRUE(reapedWithin(launcher.pid, 5000ms));
}

TEST_F(ChildProcess, ADetachedChildThatCannotStartIsAnError) {
    const Started started = startDetached("zelvo-no-such-program", {"x"});
    EXPECT_EQ(started.pid, -1);
    EXPECT_EQ(started.error, "start zelvo-no-such-program: No such file or directory");
}

}  // namespace
}  // namespace zelvo
