#include "document/written_form.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/task_list.hpp"
#include "json/json.hpp"

namespace zelvo::document {
namespace {

TEST(WrittenForm, FramedTasksFindsOnlyTheExactFrame) {
    struct Case {
        std::string_view body;
        std::optional<std::string_view> tasks;
    };
    const Case cases[] = {
        {"{\"rev\":7,\"tasks\":[1,2]}\n", "[1,2]"},
        {"{\"rev\":-3,\"tasks\":null}\n", "null"},
        {"{\"rev\":7,\"tasks\":[]}", std::nullopt},     // no line feed: not the written form
        {"{\"rev\":,\"tasks\":[]}\n", std::nullopt},    // no digits
        {"{\"rev\":1, \"tasks\":[]}\n", std::nullopt},  // a space the frame never has
        {"{\"tasks\":[],\"rev\":1}\n", std::nullopt},   // other order
        {"{\"rev\":1,\"tasks\":}\n", ""},               // empty, as framed: the caller validates
        {"{\"rev\":1,\"tasks\"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framedTasks(c.body), c.tasks) << c.body;
    }
}

TEST(WrittenForm, FrameAndFormatReadBack) {
    const std::string framed = frame(42, "[{\"id\":\"a\"}]");
    EXPECT_EQ(framed, "{\"rev\":42,\"tasks\":[{\"id\":\"a\"}]}\n");
    EXPECT_EQ(framedTasks(framed), "[{\"id\":\"a\"}]");
    EXPECT_EQ(format(1, " [ \"<\" , 2 ] "), "{\"rev\":1,\"tasks\":[\"\\u003c\",2]}\n");
    EXPECT_EQ(format(1, "[1,"), std::nullopt);
}

TEST(WrittenForm, TasksOfOtherDocumentsTakesTheLastTasksMember) {
    EXPECT_EQ(tasksOf("{\"rev\":2,\"tasks\":[1]}\n"), "[1]");
    EXPECT_EQ(tasksOf(" { \"tasks\" : [1] , \"rev\" : 2 , \"tasks\" : [3] } "), "[3]");
    EXPECT_EQ(tasksOf("{\"rev\":2}"), std::nullopt);
    EXPECT_EQ(tasksOf("[1]"), std::nullopt);
}

TEST(TaskList, WalksElementsAndMembersAsWritten) {
    const std::string_view tasks =
        R"( [ {"id":"a","title":"x","id":"b"}, 7, {"\u0074itle":"esc \"q\" \u00e9"}, {} ] )";
    std::vector<std::string_view> elements;
    std::vector<std::vector<Member>> members;
    walkTasks(tasks, [&](std::string_view element, const std::vector<Member>& found) {
        elements.push_back(element);
        members.push_back(found);
    });
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[1], "7");
    ASSERT_EQ(members[0].size(), 3u);
    EXPECT_EQ(memberValue(members[0], "id"), "\"b\"");  // a repeated name: the last counts
    EXPECT_EQ(memberValue(members[0], "title"), "\"x\"");
    EXPECT_TRUE(members[1].empty());  // not an object
    // A name written with an escape is the name it decodes to.
    EXPECT_EQ(memberValue(members[2], "title"), R"("esc \"q\" \u00e9")");
    EXPECT_EQ(memberValue(members[3], "id"), std::nullopt);
    EXPECT_EQ(membersOf(elements[0]).size(), 3u);
    const auto walked = [](std::string_view text) {
        std::vector<std::string_view> seen;
        walkTasks(text, [&](std::string_view element, const std::vector<Member>&) {
            seen.push_back(element);
        });
        return seen;
    };
    EXPECT_TRUE(walked("{\"a\":1}").empty());
    EXPECT_TRUE(walked("null").empty());
    // Cut short: what ends is walked, and the walk stops at what does not.
    EXPECT_EQ(walked("[1,{\"a\":"), std::vector<std::string_view>{"1"});
}

TEST(JsonDecodeString, DecodesEscapesAndRefusesLoneSurrogates) {
    struct Case {
        std::string_view literal;
        std::optional<std::string_view> text;
    };
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("")", ""},
        {R"("\b\f\n\r\t\/\\\"")", "\b\f\n\r\t/\\\""},
        {R"("\u0041\u00e9\u20ac")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a surrogate pair
        {R"("\uD83D\uDE00 upper")", "\xF0\x9F\x98\x80 upper"},
        {R"("a\ud800")", std::nullopt},                // high surrogate at the end
        {R"("\ud800x")", std::nullopt},                // high surrogate and no low one
        {R"("\ud800\u0041")", std::nullopt},           // high surrogate and a non-surrogate
        {R"("\udc00\ud800")", std::nullopt},           // low before high
        {"\"\xED\x9F\xBF raw\"", "\xED\x9F\xBF raw"},  // raw UTF-8 is copied
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::decodeString(c.literal), c.text) << c.literal;
    }
}

}  // namespace
}  // namespace zelvo::document
