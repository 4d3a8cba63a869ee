#include "lan/certificate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "test_files.hpp"

namespace zelvo::lan {
namespace {

constexpr std::int64_t now = 1'798'000'000;  // late 2026

std::string key() {
    std::string error;
    const auto pem = makeKey(error);
    EXPECT_TRUE(pem) << error;
    return pem.value_or("");
}

TEST(Certificate, GroupedHexIsFourDigitGroups) {
    const unsigned char bytes[] = {0x00, 0x1f, 0xa0, 0xff, 0x07};
    EXPECT_EQ(groupedHex(bytes), "001F A0FF 07");
    EXPECT_EQ(groupedHex({}), "");
}

TEST(Certificate, NamesTheAddressesAndHostAndCarriesTheKeysFingerprint) {
    const std::string k = key();
    const std::vector<std::string> names = {"192.168.1.20", "fd00::5", "desk.local"};
    std::string error;
    const auto cert = makeCertificate(k, names, now, error);
    ASSERT_TRUE(cert) << error;
    std::vector<std::string> got = certificateNames(*cert);
    EXPECT_EQ(got, names);  // in the order given, addresses as IP names and the host as DNS

    const auto fromCert = fingerprintOf(*cert, error);
    const auto fromKey = fingerprintOf(k, error);
    ASSERT_TRUE(fromCert && fromKey) << error;
    EXPECT_EQ(*fromCert, *fromKey);
    EXPECT_TRUE(std::regex_match(*fromCert, std::regex("([0-9A-F]{4} ){15}[0-9A-F]{4}")))
        << *fromCert;
    EXPECT_NE(*fingerprintOf(key(), error), *fromKey) << "another key, another fingerprint";

    const auto left = secondsLeft(*cert, now);
    ASSERT_TRUE(left);
    EXPECT_GT(*left, 396 * 86400);
    EXPECT_LE(*left, 397 * 86400);
    EXPECT_FALSE(fingerprintOf("not a pem", error));
    EXPECT_TRUE(certificateNames("not a pem").empty());
}

class IdentityDir : public ::testing::Test {
  protected:
    void TearDown() override { std::filesystem::remove_all(dir); }
    const std::string dir = test_files::makeTempDir("zelvo-lan-id") + "/config/zelvo";
};

TEST_F(IdentityDir, KeyIsMadeOncePrivateAndTheCertificateFollowsTheNames) {
    std::string error;
    const auto first = loadIdentity(dir, {"10.0.0.2", "desk.local"}, now, error);
    ASSERT_TRUE(first) << error;
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/lan-key.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the directory made for the key is the user's alone";

    const auto again = loadIdentity(dir, {"10.0.0.2", "desk.local"}, now + 60, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->certPem, first->certPem) << "same names: the certificate is kept";

    const auto moved = loadIdentity(dir, {"10.0.0.9", "desk.local"}, now + 120, error);
    ASSERT_TRUE(moved) << error;
    EXPECT_NE(moved->certPem, first->certPem) << "a new address: a new certificate";
    EXPECT_EQ(certificateNames(moved->certPem),
              (std::vector<std::string>{"10.0.0.9", "desk.local"}));
    EXPECT_EQ(moved->fingerprint, first->fingerprint) << "the key, and so the fingerprint, stays";
    EXPECT_EQ(moved->keyPem, first->keyPem);

    // Near its end the certificate is made again, with the same names.
    const auto late = loadIdentity(dir, {"10.0.0.9", "desk.local"}, now + 380LL * 86400, error);
    ASSERT_TRUE(late) << error;
    EXPECT_NE(late->certPem, moved->certPem);
    EXPECT_EQ(late->fingerprint, first->fingerprint);
}

TEST_F(IdentityDir, KeyReadableByOthersOrDamagedIsRefusedAndLeftAlone) {
    std::string error;
    ASSERT_TRUE(loadIdentity(dir, {"desk.local"}, now, error)) << error;
    const std::string keyPath = dir + "/lan-key.pem";
    ::chmod(keyPath.c_str(), 0640);
    EXPECT_FALSE(loadIdentity(dir, {"desk.local"}, now, error));
    EXPECT_NE(error.find("can be read by others"), std::string::npos) << error;

    ::chmod(keyPath.c_str(), 0600);
    const std::string damaged = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    test_files::writeFile(keyPath, damaged);
    error.clear();
    EXPECT_FALSE(loadIdentity(dir, {"desk.local"}, now, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(*test_files::readFile(keyPath), damaged) << "a damaged key is not replaced";
}

}  // namespace
}  // namespace zelvo::lan
