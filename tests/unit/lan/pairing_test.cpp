#include "lan/pairing.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zelvo::lan {
namespace {

using Verdict = Pairing::Verdict;
constexpr std::int64_t t0 = 1'000'000'000'000;

TEST(Pairing, CodeIsRandomSingleUseAndLastsFiveMinutes) {
    Pairing pairing;
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto code = pairing.issue(t0);
        ASSERT_TRUE(code);
        EXPECT_GE(code->code.size(), 22u);  // 128 bits in base64url
        EXPECT_TRUE(seen.insert(code->code).second);
    }
    const auto code = pairing.issue(t0);
    EXPECT_EQ(code->expiresAtNs, t0 + codeLifetimeNs);
    EXPECT_EQ(pairing.redeem(code->code, t0 + codeLifetimeNs - 1), Verdict::accepted);
    EXPECT_EQ(pairing.redeem(code->code, t0 + 1), Verdict::refused) << "used once already";

    const auto late = pairing.issue(t0);
    EXPECT_EQ(pairing.redeem(late->code, t0 + codeLifetimeNs), Verdict::refused) << "expired";
    EXPECT_EQ(pairing.redeem("", t0), Verdict::refused) << "no code now";
}

TEST(Pairing, NewCodeReplacesTheOld) {
    Pairing pairing;
    const auto first = pairing.issue(t0);
    const auto second = pairing.issue(t0 + 1);
    EXPECT_EQ(pairing.redeem(first->code, t0 + 2), Verdict::refused);
    EXPECT_EQ(pairing.redeem(second->code, t0 + 2), Verdict::accepted);
}

TEST(Pairing, FiveWrongTriesCloseUntilTheNextCode) {
    Pairing pairing;
    const auto code = pairing.issue(t0);
    const std::string wrong = code->code.substr(1) + (code->code[0] == 'A' ? "B" : "A");
    for (int i = 1; i < wrongTriesAllowed; ++i) {
        EXPECT_EQ(pairing.redeem(wrong, t0), Verdict::refused) << i;
    }
    // An expired code counts as a wrong one, like a guess: this is the fifth.
    EXPECT_EQ(pairing.redeem(code->code, t0 + codeLifetimeNs), Verdict::refused);
    EXPECT_EQ(pairing.redeem(code->code, t0), Verdict::closed);
    EXPECT_EQ(pairing.redeem(wrong, t0), Verdict::closed);

    const auto fresh = pairing.issue(t0);
    EXPECT_EQ(pairing.redeem(code->code, t0), Verdict::refused) << "the closed code stays dead";
    EXPECT_EQ(pairing.redeem(fresh->code, t0), Verdict::accepted);
}

}  // namespace
}  // namespace zelvo::lan
