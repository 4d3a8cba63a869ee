/*
 * Holds isBoardRepeatRule to a shared table of rules, each marked as a board form or not. The
 * accepted ones are then lengthened by a tail and must be refused, so a match on the beginning
 * alone is not enough.
 */
#include "document/repeat_rule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "shared_table.hpp"

namespace zelvo {
namespace {

struct Case {
    std::string rule;
    bool board;
};

// The rules of tests/data/repeat_rules.json, which the page's parseRule is held to as well.
std::vector<Case> cases() {
    std::vector<Case> out;
    const nlohmann::json table = test_files::sharedTable("repeat_rules.json");
    for (const auto& c : table.at("rules")) {
        out.push_back({c.at("rule").get<std::string>(), c.at("board").get<bool>()});
    }
    return out;
}

TEST(RepeatRule, RecognisesExactlyTheBoardForms) {
    const std::vector<Case> table = cases();
    ASSERT_FALSE(table.empty());
    for (const Case& c : table) {
        EXPECT_EQ(isBoardRepeatRule(c.rule), c.board) << c.rule;
    }
}

TEST(RepeatRule, AnythingAfterAFormIsRefused) {
    for (const Case& c : cases()) {
        if (c.board) {
            // The length is given for the NUL tail because a plain literal would end at the NUL,
            // leaving an empty tail and an unchanged rule that is rightly accepted.
            const std::string_view tails[] = {";", ",", "X", "\n", ";COUNT=2", {"\0", 1}};
            for (const std::string_view tail : tails) {
                const std::string longer = c.rule + std::string(tail);
                EXPECT_FALSE(isBoardRepeatRule(longer)) << longer;
            }
        }
    }
}

}  // namespace
}  // namespace zelvo
