#include "lan/devices.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "lan/tokens.hpp"
#include "test_files.hpp"

namespace zelvo::lan {
namespace {

constexpr std::int64_t t0 = 1'798'000'000'000'000'000;

class DevicesFile : public ::testing::Test {
  protected:
    void TearDown() override { std::filesystem::remove_all(root); }
    const std::string root = test_files::makeTempDir("zelvo-devices");
    const std::string path = root + "/state/zelvo/devices.json";

    Devices open() {
        std::string error;
        auto devices = Devices::open(path, error);
        EXPECT_TRUE(devices) << error;
        return std::move(*devices);
    }
};

TEST_F(DevicesFile, PairedTokenIsRecognisedAndKeptOnlyAsItsHash) {
    Devices devices = open();
    std::string error;
    const auto paired = devices.pair("Android 휴대폰", t0, error);
    ASSERT_TRUE(paired) << error;
    EXPECT_GE(paired->token.size(), 43u);  // 256 bits in base64url
    EXPECT_EQ(devices.recognise(paired->token, t0 + 5), paired->id);
    EXPECT_FALSE(devices.recognise(paired->token + "x", t0));
    EXPECT_FALSE(devices.recognise("", t0));

    const std::string stored = *test_files::readFile(path);
    EXPECT_EQ(stored.find(paired->token), std::string::npos);
    EXPECT_NE(stored.find(sha256Hex(paired->token)), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another run reads the same list.
    Devices reopened = open();
    ASSERT_EQ(reopened.list().size(), 1u);
    EXPECT_EQ(reopened.list()[0].name, "Android 휴대폰");
    EXPECT_EQ(reopened.list()[0].pairedAtNs, t0);
    EXPECT_EQ(reopened.recognise(paired->token, t0 + 10), paired->id);
}

TEST_F(DevicesFile, RevokedDeviceIsRefusedAtOnceAndAfterARestart) {
    Devices devices = open();
    std::string error;
    const auto kept = devices.pair("a", t0, error);
    const auto gone = devices.pair("b", t0, error);
    ASSERT_TRUE(kept && gone) << error;
    EXPECT_TRUE(devices.revoke(gone->id, error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(devices.recognise(gone->token, t0));
    EXPECT_EQ(devices.recognise(kept->token, t0), kept->id);
    EXPECT_FALSE(devices.revoke(gone->id, error)) << "no such device any more";
    Devices reopened = open();
    EXPECT_FALSE(reopened.recognise(gone->token, t0));
    EXPECT_EQ(reopened.list().size(), 1u);
}

TEST_F(DevicesFile, LastSeenIsWrittenAtMostOncePerMinute) {
    Devices devices = open();
    std::string error;
    const auto paired = devices.pair("a", t0, error);
    ASSERT_TRUE(paired) << error;
    devices.recognise(paired->token, t0 + lastSeenWriteNs - 1);
    EXPECT_EQ(devices.list()[0].lastSeenNs, t0 + lastSeenWriteNs - 1) << "in memory: current";
    EXPECT_EQ(open().list()[0].lastSeenNs, t0) << "on disk: not yet";
    devices.recognise(paired->token, t0 + lastSeenWriteNs);
    EXPECT_EQ(open().list()[0].lastSeenNs, t0 + lastSeenWriteNs);
}

TEST_F(DevicesFile, UnreadableListIsRefusedAndLeftAsItIs) {
    std::filesystem::create_directories(root + "/state/zelvo");
    for (const std::string bad : {"{", "[]", R"({"devices":[{"id":1}]})"}) {
        test_files::writeFile(path, bad);
        std::string error;
        EXPECT_FALSE(Devices::open(path, error)) << bad;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(*test_files::readFile(path), bad);
    }
}

TEST(DeviceName, CleanedForTheList) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Android 휴대폰 ", "Android 휴대폰"},
        {"a\nb\tc\x7f", "abc"},
        {"", "기기"},
        {"   ", "기기"},
        {"\xff\xfe ok", "ok"},
        {std::string(70, 'x'), std::string(64, 'x')},
        {std::string(70, '\0') + "z", "z"},
    };
    for (const auto& [raw, want] : cases) {
        EXPECT_EQ(cleanDeviceName(raw), want) << raw;
    }
    std::string hangul;
    for (int i = 0; i < 70; ++i) {
        hangul += "가";
    }
    EXPECT_EQ(cleanDeviceName(hangul).size(), 64u * 3) << "whole characters, never a cut one";
}

TEST(DeviceTime, IsoUtc) {
    EXPECT_EQ(isoTime(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(isoTime(1'798'756'090'817'121'093), "2026-12-31T22:28:10Z");
}

}  // namespace
}  // namespace zelvo::lan
