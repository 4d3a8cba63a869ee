// The quick-add grammar against tests/data/quickadd.json, the table that the page's parse.js is
// held to as well.
#include "document/quick_add.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "document/repeat_rule.hpp"
#include "shared_table.hpp"

namespace zelvo::document {
namespace {

using nlohmann::json;

// Turns a date string of the table into the day number that the parser takes as today. A string
// that is no day throws, so a bad table row fails the test with its own text instead of being
// compared from a wrong day.
DayNumber day(const json& text) {
    const auto d = dayOf(text.get<std::string>());
    if (!d) {
        throw std::runtime_error("not a day: " + text.dump());
    }
    return *d;
}

const json& table() {
    // Loaded at the first call and shared by the tests after it; nothing changes it, so their
    // order does not matter.
    static const json t = test_files::sharedTable("quickadd.json");
    return t;
}

TEST(QuickAdd, LinesMakeTheTaskThePageMakes) {
    // Without this an empty list would pass with no line compared.
    ASSERT_FALSE(table().at("lines").empty());
    for (const json& c : table().at("lines")) {
        const QuickAdd got = parseQuickAdd(c.at("input").get<std::string>(), day(c.at("today")));
        const std::string what = c.at("input").dump() + " on " + c.at("today").dump();
        EXPECT_EQ(got.title, c.at("title").get<std::string>()) << what;
        EXPECT_EQ(got.tags, c.at("tags").get<std::vector<std::string>>()) << what;
        EXPECT_EQ(got.pri, c.at("pri").get<int>()) << what;
        EXPECT_EQ(got.due, c.at("due").get<std::string>()) << what;
        // A row without the key expects no repeat at all, which is not the same as an empty rule.
        const std::optional<std::string> repeat =
            c.contains("repeat") ? std::optional(c.at("repeat").get<std::string>()) : std::nullopt;
        EXPECT_EQ(got.repeat, repeat) << what;
        if (got.repeat) {
            EXPECT_TRUE(isBoardRepeatRule(*got.repeat)) << what;
        }
    }
}

TEST(QuickAdd, DateTokens) {
    for (const json& c : table().at("dateTokens")) {
        // A null date marks a token that has to be refused, so the parser must return nothing for
        // it.
        const std::optional<std::string> want =
            c.at("date").is_null() ? std::nullopt : std::optional(c.at("date").get<std::string>());
        EXPECT_EQ(parseDateToken(c.at("token").get<std::string>(), day(c.at("today"))), want)
            << c.dump();
    }
}

TEST(QuickAdd, RepeatTokensMakeTheirRuleFirstDueAndName) {
    for (const json& c : table().at("repeatTokens")) {
        const auto wish = parseRepeatToken(c.at("token").get<std::string>());
        ASSERT_TRUE(wish) << c.dump();
        // The due column is the date typed with the token, and the first column is the due date
        // that comes out once the rule is applied to it.
        const NewRepeat got = repeatFor(*wish, c.at("due").get<std::string>(), day(c.at("today")));
        EXPECT_EQ(got.rule, c.at("rule").get<std::string>()) << c.dump();
        EXPECT_EQ(got.due, c.at("first").get<std::string>()) << c.dump();
        EXPECT_EQ(got.name, c.at("name").get<std::string>()) << c.dump();
        EXPECT_TRUE(isBoardRepeatRule(got.rule)) << c.dump();
    }
    for (const json& token : table().at("notRepeatTokens")) {
        EXPECT_FALSE(parseRepeatToken(token.get<std::string>())) << token.dump();
    }
}

TEST(QuickAdd, DueLabels) {
    for (const json& c : table().at("dueLabels")) {
        EXPECT_EQ(dueLabel(c.at("due").get<std::string>(), day(c.at("today"))),
                  c.at("label").get<std::string>())
            << c.dump();
    }
}

// What the command line can hand over and a page cannot: bytes that are no UTF-8. They stay
// part of their word, and are never taken for whitespace.
TEST(QuickAdd, StrayBytesStayInTheirWord) {
    // 0xC3 opens a two-byte UTF-8 sequence. A reader that took the next byte along with it would
    // swallow the space, and "!2" would end up in the tag instead of setting the priority.
    const QuickAdd got = parseQuickAdd("a\xff #t\xc3 !2", dayNumber(2026, 3, 10));
    EXPECT_EQ(got.title, "a\xff");
    EXPECT_EQ(got.tags, std::vector<std::string>{"t\xc3"});
    EXPECT_EQ(got.pri, 2);
}

}  // namespace
}  // namespace zelvo::document
