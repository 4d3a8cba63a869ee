#include "lan/json_object.hpp"

#include <gtest/gtest.h>

namespace zelvo::lan {
namespace {

TEST(JsonObject, MembersByNameTheLastOneWinning) {
    const auto o = JsonObject::parse(
        R"( {"code":"a\u00e9","on":true,"n":-12,"name":null,"code":"b\"c","list":[1,{"x":2}]} )");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->string("code"), "b\"c");
    EXPECT_EQ(o->boolean("on"), true);
    EXPECT_EQ(o->integer("n"), -12);
    EXPECT_TRUE(o->isNull("name"));
    EXPECT_FALSE(o->string("name")) << "null is no string";
    EXPECT_FALSE(o->boolean("n"));
    EXPECT_FALSE(o->integer("on"));
    EXPECT_FALSE(o->raw("missing"));
    EXPECT_FALSE(o->raw("Code")) << "names are exact";
    const auto list = arrayElements(*o->raw("list"));
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<std::string_view>{"1", R"({"x":2})"}));
    EXPECT_FALSE(arrayElements(*o->raw("n")));
}

TEST(JsonObject, OnlyAWellFormedObject) {
    for (const char* text : {"", "[]", "null", "\"{}\"", "{", R"({"a":1,})", R"({"a":1} x)",
                             R"({"a":01})", R"({"\ud800":1})"}) {
        EXPECT_FALSE(JsonObject::parse(text)) << text;
    }
    EXPECT_TRUE(JsonObject::parse("{}"));
    EXPECT_FALSE(JsonObject::parse(R"({"n":1.5})")->integer("n"));
    EXPECT_FALSE(JsonObject::parse(R"({"n":99999999999999999999})")->integer("n"));
}

}  // namespace
}  // namespace zelvo::lan
