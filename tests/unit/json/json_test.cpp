/*
 * Holds the JSON code to strict acceptance rules and to one compact, HTML-safe output form. One
 * table of inputs drives both valid and appendCompact, so the two must agree on what counts as
 * JSON. The span functions are tested apart from that, since they go by quotes and brackets and
 * must also cope with text that is cut off. BodyDecoder takes a body in chunks, and its tests
 * compare whole, split and byte-by-byte feeding, with appendCompact as the reference for the tasks
 * value. readDocument shares the member rules but takes a complete text and refuses anything
 * except whitespace after the value.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::json {
namespace {

using namespace std::string_literals;

// Puts inner inside the deepest array: depth 2 with inner "1" gives [[1]]. With the default inner
// the deepest array is empty, so the nesting level equals depth exactly.
std::string nestedArrays(int depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Builds depth objects around the number 1, so depth 2 gives {"a":{"a":1}}. The number adds no
// level, which lets the limit cases count containers only.
std::string nestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "{\"a\":";
    }
    text += "1";
    text += std::string(depth, '}');
    return text;
}

// Printable form of a test input, so that a failing case names its bytes.
std::string shown(const std::string& text) {
    std::string out;
    // Reading the bytes as unsigned keeps the shifts below in range: 0xED gives the digits at 14
    // and 13, "ED", where a negative char would index before the array. The cut at 80 bytes keeps
    // the deeply nested cases from flooding the output.
    for (const unsigned char c : text.substr(0, 80)) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            constexpr char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return text.size() > 80 ? out + "..." : out;
}

// The text is a std::string and not a C string because one case holds a zero byte inside its
// quotes, which would otherwise end the input early.
struct ValidityCase {
    std::string text;
    bool valid;
};

std::vector<ValidityCase> validityCases() {
    return {
        // numbers
        {"0", true},
        {"-0", true},
        {"123", true},
        {"-12.5e+10", true},
        {"1E-2", true},
        {"0.0e0", true},
        {"01", false},
        {"-", false},
        {"-01", false},
        {"1.", false},
        {".5", false},
        {"1e", false},
        {"1e+", false},
        {"+1", false},
        {"0x10", false},
        {"1.5.2", false},
        {"- 1", false},
        {"NaN", false},
        {"Infinity", false},
        // literals
        {"true", true},
        {"false", true},
        {"null", true},
        {"tru", false},
        {"nul", false},
        {"True", false},
        {"nulll", false},
        // containers
        {"[]", true},
        {"{}", true},
        {" [ 1 , [ ] , { } ] ", true},
        {"{\"a\":[{\"b\":null}],\"c\":\"d\"}", true},
        {"[1,]", false},
        {"[,1]", false},
        {"[1 2]", false},
        {"[", false},
        {"]", false},
        {"{\"a\"}", false},
        {"{\"a\":}", false},
        {"{\"a\":1,}", false},
        {"{a:1}", false},
        {"{1:1}", false},
        {"{\"a\" 1}", false},
        {"[}", false},
        {"{]", false},
        // whitespace: only space, tab, CR, LF
        {" \t\r\n1 \t\r\n", true},
        {"", false},
        {" ", false},
        {"\f1", false},
        {"\v[]", false},
        {"[1]\f", false},
        {"\xC2\xA0[]", false},
        {"\xEF\xBB\xBF{}", false},
        // exactly one value
        {"[1]x", false},
        {"{} {}", false},
        {"\"a\"\"b\"", false},
        {"1 2", false},
        // strings and escapes
        {"\"\"", true},
        {"\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\"", true},
        {"\"\\u0041\\u00e9\\uFFFF\"", true},
        {"\"\\ud800\"", true},
        {"\"\\udc00\\ud800\"", true},
        {"\"abc", false},
        {"\"\\x\"", false},
        {"\"\\'\"", false},
        {"\"\\u12\"", false},
        {"\"\\u12g4\"", false},
        {"\"\\U0041\"", false},
        {"'a'", false},
        {"\"a\tb\"", false},
        {"\"a\nb\"", false},
        {"\"\x1f\"", false},
        {"\"\0\""s, false},
        {"\"\x7f\"", true},
        // raw UTF-8
        {"\"\xC3\xA9\"", true},
        {"\"\xED\x95\x9C\xEA\xB8\x80\"", true},
        {"\"\xF0\x9F\x98\x80\"", true},
        {"\"\xF4\x8F\xBF\xBF\"", true},
        {"\"\xED\x9F\xBF\"", true},
        {"\"\xEE\x80\x80\"", true},
        {"\"\xC0\xAF\"", false},
        {"\"\xC1\xBF\"", false},
        {"\"\xE0\x80\xAF\"", false},
        {"\"\xE0\x9F\xBF\"", false},
        {"\"\xF0\x8F\xBF\xBF\"", false},
        {"\"\xED\xA0\x80\"", false},
        {"\"\xED\xBF\xBF\"", false},
        {"\"\xF4\x90\x80\x80\"", false},
        {"\"\xF5\x80\x80\x80\"", false},
        {"\"\xFF\"", false},
        {"\"\x80\"", false},
        {"\"\xE2\x82\"", false},
        {"\"\xE2\x82", false},
        {"\"\xC3\"", false},
        {"\"\xF0\x9F\x98\"", false},
        {"\"\xE2\x28\xA1\"", false},
        {"\xC3\xA9", false},
        // long strings cross the 16-byte bulk scan at every offset
        {std::string("\"") + std::string(40, 'a') + "\xED\x95\x9C" + std::string(17, 'b') + "\"",
         true},
        {std::string("\"") + std::string(33, 'a') + "\x01" + std::string(20, 'b') + "\"", false},
        {std::string("\"") + std::string(31, 'a') + "\xED\xA0\x80" + std::string(20, 'b') + "\"",
         false},
        // nesting
        {nestedArrays(10000), true},
        {nestedArrays(10001), false},
        {nestedObjects(10000), true},
        {nestedObjects(10001), false},
        {std::string("[") + nestedObjects(9999) + "]", true},
        {std::string("[") + nestedObjects(10000) + "]", false},
    };
}

// Elements are found by brackets and quotes alone: brackets, commas and escaped quotes inside
// strings must not end an element, and nested containers come whole.
TEST(JsonMembers, SpansOfEachElementOrMember) {
    // An object yields its names and values in turn as separate parts, with the quotes of strings
    // kept, so three members give six parts. A scalar at the top has no elements, even a string
    // that looks like an array inside.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"[]", {}},
        {" \n[ ] ", {}},
        {"42", {}},
        {"\"[1,2]\"", {}},
        {"[1,true,null,-2.5e3]", {"1", "true", "null", "-2.5e3"}},
        {" [ 1 , \"a\" ] ", {"1", "\"a\""}},
        {R"([{"id":"a,]}","t":[1,[2]]},"x\"]",[]])",
         {R"({"id":"a,]}","t":[1,[2]]})", R"("x\"]")", "[]"}},
        {R"({"a":1,"b":{"c":[2]},"d\"":"e"})",
         {R"("a")", "1", R"("b")", R"({"c":[2]})", R"("d\"")", R"("e")"}},
    };
    for (const auto& [text, want] : cases) {
        // Guards the table itself: a case mistyped into invalid JSON stops here instead of showing
        // up as a puzzling difference in spans.
        ASSERT_TRUE(valid(text)) << text;
        std::vector<std::string> got;
        for (const std::string_view part : members(text)) {
            got.emplace_back(part);
        }
        EXPECT_EQ(got, want) << text;
    }
}

// Where a value ends, from its first byte: a quote ends a string only after an even run of
// backslashes, and a value that does not close within the text has no end (npos), so that a
// reader of a cut-off text stops instead of taking a fragment for a value.
TEST(JsonSpans, ValueEndsByBracketsAndQuotes) {
    constexpr auto none = std::string_view::npos;
    // Three backslashes before a quote leave it escaped, so "a\\\"" ends at its second inner
    // quote, at 7; four escape only each other, so the first quote closes the string, also at 7. A
    // number or literal needs no closing byte: it ends before a comma, bracket or whitespace, or
    // where the text does, as "null" does at 4.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {R"("")", 2},
        {R"("ab" ,)", 4},
        {R"("a\"b")", 6},
        {R"("a\\")", 5},
        {R"("a\\\"" )", 7},
        {R"("a\\\\"x)", 7},
        {R"("]},[{" )", 7},
        {R"({"a":"}"},1)", 9},
        {R"([[1,[2]],"]"])", 13},
        {"-12.5e3,", 7},
        {"true}", 4},
        {"null", 4},
        {"7\n", 1},
        {R"("abc)", none},
        {R"("ab\")", none},
        {R"({"a":[1,2])", none},
        {R"([{"a":"]"})", none},
        {"", none},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(valueEnd(text, 0), want) << text;
    }
    // Both functions return a position in the whole text, not a length from the start offset. The
    // string here opens at 1 and closes at 5, hence 6.
    EXPECT_EQ(stringEnd(R"(x"a\\"b")", 1), 6u);
    EXPECT_EQ(skipSpace(" \t\r\n x", 0), 5u);
    // With nothing but whitespace left, the result is the size of the text, so a caller has to
    // compare it with the size before reading a byte there.
    EXPECT_EQ(skipSpace("   ", 1), 3u);
    // Cut short, a container yields the elements that closed before the cut and no fragment.
    std::vector<std::string> got;
    // The third element is an object still open at the cut, so only the number and the first
    // string come out.
    for (const std::string_view part : members(R"([1,"two",{"three":)")) {
        got.emplace_back(part);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1", "\"two\""}));
}

// The same ends when the quotes, escapes and brackets fall anywhere in a block of sixteen bytes
// (the spans are found a block at a time): each value is shifted by padding of every length, and
// is followed by more text that must not count, or is cut before its last byte.
TEST(JsonSpans, ValueEndsWhereverTheBytesFallInABlock) {
    // Forty-one consecutive lengths take the bytes after the padding through each of the sixteen
    // positions in a block more than twice, including strings that span several blocks.
    for (std::size_t k = 0; k <= 40; ++k) {
        const std::string pad(k, 'a');
        // The expected end is simply the size of each value, so every entry must be one complete
        // string or container. The brackets inside the strings are unbalanced on purpose: a scan
        // that counted them would stop early or run past the end. The number is k % 7 in one value
        // and k in another, so its width also varies.
        const std::vector<std::string> values = {
            "\"" + pad + "\"",
            "\"" + pad + "\\\"" + pad + "\\\\\"",
            "\"" + pad + "\\\\\\\"\\\\" + pad + "\"",
            "[" + std::string(k, ' ') + "\"]}" + pad + "[{\\\"\"," + std::to_string(k % 7) + "]",
            "{\"" + pad + "\":[{\"b\":\"" + pad + "\\\\\"}," + std::to_string(k) + "],\"c\":{}}",
            "[[[[" + std::string(k + 1, '1') + "]]],[\"\\\"]\"]]",
        };
        for (const std::string& value : values) {
            // The tail brings another string and surplus closing brackets, which would move the
            // end if the scan did not stop at the first complete value.
            const std::string text = value + ",\"after\"]}";
            EXPECT_EQ(valueEnd(text, 0), value.size()) << text;
            EXPECT_EQ(valueEnd(value, 0), value.size()) << value;
            // Every value ends in the quote or bracket that closes it, so dropping one byte leaves
            // it open and no end may be reported.
            EXPECT_EQ(valueEnd(value.substr(0, value.size() - 1), 0), std::string_view::npos)
                << value;
            // The leading space moves the string to offset 1, which shifts it once more within the
            // blocks and makes the expected position one larger than the size.
            if (value.front() == '"') {
                EXPECT_EQ(stringEnd(" " + text, 1), value.size() + 1) << text;
            }
        }
    }
}

TEST(JsonValid, AcceptsExactlyStrictJson) {
    for (const auto& c : validityCases()) {
        SCOPED_TRACE(shown(c.text));
        EXPECT_EQ(valid(c.text), c.valid);
    }
}

// Runs the same table as the test of valid, so a difference between the two parsers shows as a
// failure here. Accepted input must also give output that is valid JSON. What out holds after a
// failure is not checked, so nothing should depend on it.
TEST(JsonCompact, SucceedsExactlyOnValidInput) {
    for (const auto& c : validityCases()) {
        SCOPED_TRACE(shown(c.text));
        std::string out;
        EXPECT_EQ(appendCompact(out, c.text), c.valid);
        if (c.valid) {
            EXPECT_TRUE(valid(out)) << shown(out);
        }
    }
}

TEST(JsonCompact, RewritesWhitespaceAndUnsafeCharacters) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {" { \"a\" : [ 1 ,\t2 ] ,\r\n \"b\" : { } }\n", "{\"a\":[1,2],\"b\":{}}"},
        {"  12  ", "12"},
        {"[ -0.5E+3 , 1e2 ]", "[-0.5E+3,1e2]"},
        {"[ true , false , null ]", "[true,false,null]"},
        {"\" a \\t b \"", "\" a \\t b \""},
        {"\"<a href='x'>&amp;</a>\"", "\"\\u003ca href='x'\\u003e\\u0026amp;\\u003c/a\\u003e\""},
        {"{\"<\":\">\"}", "{\"\\u003c\":\"\\u003e\"}"},
        {"\"\xE2\x80\xA8\xE2\x80\xA9\"", "\"\\u2028\\u2029\""},
        {"\"x\xE2\x80\xA8y\"", "\"x\\u2028y\""},
        {"\"\xE2\x80\xA6\xE2\x82\xAC\xE2\x80\xAA\"", "\"\xE2\x80\xA6\xE2\x82\xAC\xE2\x80\xAA\""},
        {"\"\\/\\u0041\\u003C\\u2028\\n\"", "\"\\/\\u0041\\u003C\\u2028\\n\""},
        {"[\"\xED\x95\x9C\xEA\xB8\x80 & \xEB\xB3\xB4\xEA\xB3\xA0\xEC\x84\x9C\"]",
         "[\"\xED\x95\x9C\xEA\xB8\x80 \\u0026 \xEB\xB3\xB4\xEA\xB3\xA0\xEC\x84\x9C\"]"},
        {std::string("\"") + std::string(20, 'a') + "<" + std::string(20, 'b') + "\xE2\x80\xA9\"",
         std::string("\"") + std::string(20, 'a') + "\\u003c" + std::string(20, 'b') + "\\u2029\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.in));
        // Starting from text that is already there shows that the output is appended and leaves
        // what came before untouched.
        std::string out = "prefix:";
        ASSERT_TRUE(appendCompact(out, c.in));
        EXPECT_EQ(out, "prefix:" + c.out);

        // A second pass over the expected output must change nothing. That matters because stored
        // tasks are compacted again when they are read back: an escape must not be escaped twice.
        std::string again;
        ASSERT_TRUE(appendCompact(again, c.out));
        EXPECT_EQ(again, c.out) << "compaction is not idempotent";
    }
}

TEST(JsonQuote, WritesServerStringRule) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "\"\""},
        {"plain text /", "\"plain text /\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {"\0\x01\x1f\x7f"s, "\"\\u0000\\u0001\\u001f\x7f\""},
        {"\x0b\x1b", "\"\\u000b\\u001b\""},
        {"<b>&</b>", "\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\""},
        {"\xE2\x80\xA8|\xE2\x80\xA9", "\"\\u2028|\\u2029\""},
        {"\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80 \xC3\xA9",
         "\"\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80 \xC3\xA9\""},
        {"\xFF", "\"\\ufffd\""},
        {"a\x80z", "\"a\\ufffdz\""},
        {"\xC3", "\"\\ufffd\""},
        {"\xE2\x82"
         "A",
         "\"\\ufffd\\ufffdA\""},
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"\xE2\x80\xA8\xE2\x80", "\"\\u2028\\ufffd\\ufffd\""},
        {"\xC3\xC3\xA9", "\"\\ufffd\xC3\xA9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.in));
        const std::string quoted = quote(c.in);
        EXPECT_EQ(quoted, c.out);
        // Holds for the malformed inputs too, since the replacements leave only valid UTF-8 in the
        // result.
        EXPECT_TRUE(valid(quoted));
        std::string appended = "x";
        appendString(appended, c.in);
        EXPECT_EQ(appended, "x" + c.out);
    }
}

// For a case that must fail, only ok is read. The defaults of 0 and no value double as the
// expected result when a member is absent from the body.
struct DecodeCase {
    std::string body;
    bool ok;
    std::int64_t rev = 0;
    std::optional<std::string> tasks = std::nullopt;
};

// Snapshot of a finished decoder. Equality covers all three fields, so two failed decodes are
// equal only if they also left the same rev and tasks behind.
struct Decoded {
    BodyDecoder::State state;
    std::int64_t rev;
    std::optional<std::string> tasks;
    bool operator==(const Decoded&) const = default;
};

// Calls finish before reading the document, because only then is a value that is still open
// reported as failed. Feeding goes on after a chunk has returned Done or Failed, so these tests
// also rely on later chunks being ignored.
Decoded decodeChunks(const std::vector<std::string>& chunks) {
    BodyDecoder decoder;
    for (const auto& chunk : chunks) {
        decoder.feed(chunk);
    }
    const auto state = decoder.finish();
    return {state, decoder.document().rev, decoder.document().tasks};
}

Decoded decodeWhole(const std::string& body) {
    return decodeChunks({body});
}

// Names are compared after their escapes are decoded and without regard to case, where the long s
// (U+017F) matches s and the Kelvin sign (U+212A) matches k. A longer or shorter name does not
// match, nor does one with an escaped zero character at its end. The tasks column holds compacted
// text, so it differs from the body in spacing and escapes.
std::vector<DecodeCase> decodeCases() {
    // The object around the arrays uses one level, so 9999 arrays reach the limit of 10000 and one
    // more goes over it.
    const std::string deepTasks = "{\"tasks\":" + nestedArrays(9999) + "}";
    const std::string tooDeep = "{\"tasks\":" + nestedArrays(10000) + "}";
    return {
        {"{\"rev\":5,\"tasks\":[1, 2]}", true, 5, "[1,2]"},
        {" \r\n\t{\"tasks\" : [ 1 ,\n 2 ] , \"rev\" : 7 }", true, 7, "[1,2]"},
        {"{\"rev\":-3,\"tasks\":null}", true, -3, "null"},
        {"{\"tasks\":\"a \\\" b\"}", true, 0, "\"a \\\" b\""},
        {"{\"tasks\":1.5e3}", true, 0, "1.5e3"},
        {"{\"tasks\":-0 }", true, 0, "-0"},
        {"{\"tasks\":true}", true, 0, "true"},
        {"{\"tasks\":{\"rev\":9,\"tasks\":[]}}", true, 0, "{\"rev\":9,\"tasks\":[]}"},
        {"{\"tasks\":[\"\xED\x95\x9C\xE2\x80\xA8<\"]}", true, 0,
         "[\"\xED\x95\x9C\\u2028\\u003c\"]"},
        // the tasks value comes out compact and HTML-safe; other members are left alone
        {"{\"x\":\"<&>\",\"tasks\":{ \"a\" : \"> &\xE2\x80\xA9\" }}", true, 0,
         "{\"a\":\"\\u003e \\u0026\\u2029\"}"},
        {"{\"tasks\":[\"\\u003c\\/ \xE2\x80\xAA\"\t]}", true, 0, "[\"\\u003c\\/ \xE2\x80\xAA\"]"},
        {"{\"tasks\":\"<\",\"tasks\" :\n[ \"&\" ]\n}", true, 0, "[\"\\u0026\"]"},
        // top level
        {"null", true, 0, std::nullopt},
        {"  null", true, 0, std::nullopt},
        {"{}", true, 0, std::nullopt},
        {"{\"rev\":4}", true, 4, std::nullopt},
        {"[]", false},
        {"[{\"tasks\":1}]", false},
        {"\"x\"", false},
        {"5", false},
        {"true", false},
        {"false", false},
        {"", false},
        {"   ", false},
        {"\xEF\xBB\xBF{\"tasks\":1}", false},
        // member names
        {"{\"Rev\":7,\"TASKS\":1}", true, 7, "1"},
        {"{\"rEv\":7,\"TaSkS\":1}", true, 7, "1"},
        {"{\"r\\u0065v\":3,\"t\\u0061sks\":{}}", true, 3, "{}"},
        {"{\"\\u0052EV\":3,\"tasks\\u0000\":{}}", true, 3, std::nullopt},
        {"{\"ta\xC5\xBFks\":\"long s\"}", true, 0, "\"long s\""},
        {"{\"tas\xE2\x84\xAA"
         "s\":\"kelvin\"}",
         true, 0, "\"kelvin\""},
        {"{\"ta\\u017fks\":2}", true, 0, "2"},
        {"{\"revv\":1,\"re\":2,\"rev \":3,\"task\":4,\"tasks2\":5}", true, 0, std::nullopt},
        {"{\"r\xC3\xA9v\":1,\"\\u0074\\u0061\\u0073\\u006B\\u0073\\u0073\":2}", true, 0,
         std::nullopt},
        // last occurrence wins, null rev keeps the previous value
        {"{\"rev\":1,\"rev\":2}", true, 2, std::nullopt},
        {"{\"tasks\":1,\"TASKS\":[2]}", true, 0, "[2]"},
        {"{\"tasks\":[1],\"tasks\":null}", true, 0, "null"},
        {"{\"rev\":4,\"rev\":null}", true, 4, std::nullopt},
        {"{\"rev\":null}", true, 0, std::nullopt},
        {"{\"REV\":8,\"rev\":null,\"Rev\":null}", true, 8, std::nullopt},
        // rev must be an int64 integer
        {"{\"rev\":9223372036854775807}", true, 9223372036854775807, std::nullopt},
        {"{\"rev\":-9223372036854775808}", true, INT64_MIN, std::nullopt},
        {"{\"rev\":-0}", true, 0, std::nullopt},
        {"{\"rev\":9223372036854775808}", false},
        {"{\"rev\":-9223372036854775809}", false},
        {"{\"rev\":100000000000000000000}", false},
        {"{\"rev\":5.0}", false},
        {"{\"rev\":5e0}", false},
        {"{\"rev\":1E2}", false},
        {"{\"rev\":\"5\"}", false},
        {"{\"rev\":true}", false},
        {"{\"rev\":false}", false},
        {"{\"rev\":[]}", false},
        {"{\"rev\":{}}", false},
        {"{\"rev\":01}", false},
        // other members are skipped but validated
        {"{\"x\":{\"deep\":[true,false,null,\"s\",-1.5e-3]},\"tasks\":2}", true, 0, "2"},
        {"{\"x\":{\"rev\":\"nested names do not count\"},\"tasks\":2}", true, 0, "2"},
        {"{\"x\":[1,],\"tasks\":1}", false},
        {"{\"x\":\"\\q\",\"tasks\":1}", false},
        {"{\"x\":\"\xC0\xAF\",\"tasks\":1}", false},
        {"{\"tasks\":[1,2}", false},
        {"{\"tasks\":1,}", false},
        // nothing after the first value counts
        {"{\"tasks\":1} trailing ]]] \xFF", true, 0, "1"},
        {"{\"tasks\":1}{\"tasks\":2}", true, 0, "1"},
        {"null,{\"tasks\":1}", true, 0, std::nullopt},
        // an open value at the end fails
        {"{\"tasks\":1", false},
        {"{\"tasks\":12", false},
        {"{\"tasks\":[1]", false},
        {"{\"tasks\":\"abc", false},
        {"{\"rev\":1,", false},
        {"nul", false},
        // nesting counts the outer object as level one
        {deepTasks, true, 0, nestedArrays(9999)},
        {tooDeep, false},
    };
}

TEST(JsonBodyDecoder, AppliesDecodingRules) {
    for (const auto& c : decodeCases()) {
        SCOPED_TRACE(shown(c.body));
        const Decoded got = decodeWhole(c.body);
        if (!c.ok) {
            // The document is not compared after a failure; the table makes no promise about what
            // it holds then.
            EXPECT_EQ(got.state, BodyDecoder::State::Failed);
            continue;
        }
        EXPECT_EQ(got.state, BodyDecoder::State::Done);
        EXPECT_EQ(got.rev, c.rev);
        EXPECT_EQ(got.tasks, c.tasks);
        if (got.tasks) {
            EXPECT_TRUE(valid(*got.tasks));
        }
    }
}

// The bodies put cuts inside escapes, multi-byte characters, numbers, literals and names, and
// three of them fail. For those the snapshot must match as well, so a failing decoder may not keep
// more or less depending on where the chunks ended.
TEST(JsonBodyDecoder, EveryChunkSplitGivesTheSameResult) {
    const std::vector<std::string> bodies = {
        "\r\n {\"r\\u0065v\" : 12345 ,\r\n \"ta\xC5\xBFks\" : [ {\"title\":\"\xEB\xB3\xB4\xEA\xB3"
        "\xA0\xEC\x84\x9C \\\"x\\\" \\u00e9 \xF0\x9F\x98\x80\xE2\x80\xA8\",\"n\":-1.25e+2,"
        "\"ok\":true,\"no\":false,\"z\":null} ] , \"other\":[[],{}] } tail ]",
        "{\"tasks\":\"a\\\\b\",\"REV\":-42,\"rev\":null}",
        "{\"tasks\":0}",
        "null  garbage",
        "{\"x\":1,\"rev\":1.5,\"tasks\":[]}",
        "{\"tasks\":[\"\xED\xA0\x80\"]}",
        "{\"tasks\":[truex]}",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(shown(body));
        const Decoded whole = decodeWhole(body);
        for (std::size_t i = 0; i <= body.size(); ++i) {
            EXPECT_EQ(decodeChunks({body.substr(0, i), body.substr(i)}), whole) << "split at " << i;
            // j starts at i, so the middle chunk can be empty, and it advances by seven to keep
            // the number of three-way splits down. The two-way splits above still cover every
            // position.
            for (std::size_t j = i; j <= body.size(); j += 7) {
                EXPECT_EQ(decodeChunks({body.substr(0, i), body.substr(i, j - i), body.substr(j)}),
                          whole)
                    << "split at " << i << " and " << j;
            }
        }
        std::vector<std::string> bytes;
        // One byte per chunk is the hardest split: the decoder has to carry its state over every
        // boundary, including those within a character or an escape.
        for (const char c : body) {
            bytes.emplace_back(1, c);
        }
        EXPECT_EQ(decodeChunks(bytes), whole) << "byte by byte";
    }
}

// The decoded tasks must be exactly what compacting the member's raw text gives, whatever the
// surrounding members and however the body is cut into chunks (a character cut in two included).
TEST(JsonBodyDecoder, TasksEqualTheCompactFormOfTheRawMember) {
    const std::vector<std::string> rawTasks = {
        "[]",
        " [ ] ",
        "null",
        "-12.5E-3",
        "\"<>&\"",
        "[\n  {\"title\": \"\xEB\xB3\xB4\xEA\xB3\xA0\xEC\x84\x9C <\xEC\xB4\x88\xEC\x95\x88>\", "
        "\"done\": false},\n"
        "  {\"title\": \"a & b\", \"tags\": [ \"x\" , \"y\" ], \"n\": null}\n]",
        "[\"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7\xE2\x80\xAA\xE2\x81\xA8\", "
        "\"\xF0\x9F\x98\x80\xE2\x80\xA8\xC3\xA9<\"]",
        "{ \"k\\\"<\" :\t\"\\u2028 \\u003c \\\\ \\/ \\n\" , \"e\" : { } }",
        "[\"\xED\x95\x9C\xE2\x80\xA8\xED\x95\x9C\xE2\x80\xA9&"
        "\xED\x95\x9C\xED\x95\x9C\xE2\x80\xA8\"]",
        "[true , false,\r\nnull , 0 , [ [ ] , { } ] ]",
    };
    // The second frame surrounds the value with other members and leaves a stray bracket after the
    // object, which must not matter. In the third an earlier tasks value comes first, so its
    // output has to be dropped when TASKS replaces it.
    const std::vector<std::pair<std::string, std::string>> frames = {
        {"{\"tasks\":", "}"},
        {"\n { \"rev\" : 3 , \"tasks\" :\r\n", "\n , \"x\" : \"<&>\xE2\x80\xA8\" } ]"},
        {"{\"tasks\":[\"<\"], \"z\":[\"& \"],\"TASKS\": ", " }"},
    };
    for (const auto& raw : rawTasks) {
        std::string compact;
        // The expected text comes from appendCompact, whose own output is checked against fixed
        // strings in the tests above, so a mistake there would show up separately.
        ASSERT_TRUE(appendCompact(compact, raw)) << shown(raw);
        for (const auto& [head, tail] : frames) {
            const std::string body = head + raw + tail;
            SCOPED_TRACE(shown(body));
            const Decoded whole = decodeWhole(body);
            ASSERT_EQ(whole.state, BodyDecoder::State::Done);
            EXPECT_EQ(whole.tasks, compact);
            for (std::size_t i = 0; i <= body.size(); ++i) {
                EXPECT_EQ(decodeChunks({body.substr(0, i), body.substr(i)}).tasks, compact)
                    << "split at " << i;
            }
            std::vector<std::string> bytes;
            for (const char c : body) {
                bytes.emplace_back(1, c);
            }
            EXPECT_EQ(decodeChunks(bytes).tasks, compact) << "byte by byte";
        }
    }
}

TEST(JsonBodyDecoder, StopsAtTheEndOfTheFirstValue) {
    BodyDecoder decoder;
    // An empty chunk is allowed before any input and decides nothing; only finish turns missing
    // input into a failure.
    EXPECT_EQ(decoder.feed(""), BodyDecoder::State::NeedMore);
    EXPECT_EQ(decoder.feed("{\"rev\":3,\"tas"), BodyDecoder::State::NeedMore);
    // This chunk completes the first object and already holds the start of a second. The rest of
    // the chunk and the next one are dropped, so rev stays 3 and does not become 9.
    EXPECT_EQ(decoder.feed("ks\":[1]}{\"rev\":"), BodyDecoder::State::Done);
    EXPECT_EQ(decoder.feed("9,\"tasks\":2}"), BodyDecoder::State::Done);
    EXPECT_EQ(decoder.finish(), BodyDecoder::State::Done);
    EXPECT_EQ(decoder.document().rev, 3);
    EXPECT_EQ(decoder.document().tasks, "[1]");
}

TEST(JsonBodyDecoder, StaysFailedAfterAnError) {
    BodyDecoder decoder;
    // The second comma cannot start a value, so the failure is reported by this very call rather
    // than at finish. The next chunk would close the array and the object but must not revive the
    // decoder.
    EXPECT_EQ(decoder.feed("{\"tasks\":[1,,"), BodyDecoder::State::Failed);
    EXPECT_EQ(decoder.feed("2]}"), BodyDecoder::State::Failed);
    EXPECT_EQ(decoder.finish(), BodyDecoder::State::Failed);
    EXPECT_EQ(decoder.state(), BodyDecoder::State::Failed);
}

// The same member rules as for a body: names in either case, the last occurrence wins, and a null
// rev leaves the value at 0. The difference lies at the end of the text, where a second value or
// stray bytes make the whole document fail instead of being ignored. A bare null passes and gives
// rev 0 with no tasks.
TEST(JsonReadDocument, FollowsDataFileRules) {
    const struct {
        std::string text;
        bool ok;
        std::int64_t rev = 0;
        std::optional<std::string> tasks = std::nullopt;
    } cases[] = {
        {"{\"rev\":2,\"tasks\":[]}", true, 2, "[]"},
        {"{\n  \"rev\": 3,\n  \"tasks\": [\n    {\"id\": \"a\"}\n  ]\n}\n", true, 3,
         "[{\"id\":\"a\"}]"},
        {"{\"tasks\":[\"<\xE2\x80\xA8\"]}", true, 0, "[\"\\u003c\\u2028\"]"},
        {" \t\r\n{\"tasks\":[]} \t\r\n", true, 0, "[]"},
        {"{\"REV\":3,\"Tasks\":[1]}", true, 3, "[1]"},
        {"{\"rev\":5,\"tasks\":null}", true, 5, "null"},
        {"{\"rev\":0,\"tasks\":[]}", true, 0, "[]"},
        {"{\"rev\":-7,\"tasks\":[]}", true, -7, "[]"},
        {"{\"rev\":null,\"tasks\":[]}", true, 0, "[]"},
        {"{\"tasks\":[]}", true, 0, "[]"},
        {"{\"rev\":4}", true, 4, std::nullopt},
        {"{\"rev\":1,\"tasks\":[1],\"tasks\":[2],\"rev\":6}", true, 6, "[2]"},
        {"{\"x\":{\"y\":[1,2,{}]},\"tasks\":[\"\\u003c\"]}", true, 0, "[\"\\u003c\"]"},
        {"null", true, 0, std::nullopt},
        {" null\n", true, 0, std::nullopt},
        {"", false},
        {"  \n", false},
        {"\xEF\xBB\xBF{\"rev\":2,\"tasks\":[]}", false},
        {"{\"rev\":2,\"tasks\":[]}x", false},
        {"{\"rev\":2,\"tasks\":[]}{}", false},
        {"{\"rev\":2,\"tasks\":[]}\f", false},
        {"[]", false},
        {"\"tasks\"", false},
        {"7", false},
        {"true", false},
        {"{\"rev\":\"2\",\"tasks\":[]}", false},
        {"{\"rev\":2.5,\"tasks\":[]}", false},
        {"{\"rev\":2e1,\"tasks\":[]}", false},
        {"{\"rev\":99999999999999999999,\"tasks\":[]}", false},
        {"{\"x\":[1,,2],\"tasks\":[]}", false},
        {"{\"x\":\"\xFF\",\"tasks\":[]}", false},
        {"{\"rev\":2,\"tasks\":[}", false},
        {"{\"rev\":2,\"tasks\":[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.text));
        const auto document = readDocument(c.text);
        // Stops the test on a mismatch, so the fields below are compared only when both the table
        // and the parser say the text is good.
        ASSERT_EQ(document.has_value(), c.ok);
        if (document) {
            EXPECT_EQ(document->rev, c.rev);
            EXPECT_EQ(document->tasks, c.tasks);
        }
    }
}

// Builds a file the way compacted tasks are embedded in an object and reads it back, to show that
// the two steps fit together.
TEST(JsonReadDocument, RoundTripsCompactedTasks) {
    const std::string tasks =
        "[ {\"title\": \"<b> & \xE2\x80\xA8 \xED\x95\x9C\", \"tags\": [ \"\\/x\" ] } ]";
    std::string file = "{\"rev\":2,\"tasks\":";
    // Appending straight after the head works because compaction drops the surrounding spaces, so
    // the value follows the colon directly.
    ASSERT_TRUE(appendCompact(file, tasks));
    file += "}";
    EXPECT_EQ(file,
              "{\"rev\":2,\"tasks\":[{\"title\":\"\\u003cb\\u003e \\u0026 \\u2028 "
              "\xED\x95\x9C\",\"tags\":[\"\\/x\"]}]}");
    const auto document = readDocument(file);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->rev, 2);
    std::string again;
    // Without this check, the dereference below would read an empty optional if the tasks member
    // went missing.
    ASSERT_TRUE(document->tasks.has_value());
    ASSERT_TRUE(appendCompact(again, *document->tasks));
    // The tasks read from the file are already in compact form, so repeated cycles of reading and
    // writing do not change the text.
    EXPECT_EQ(again, *document->tasks);
}

}  // namespace
}  // namespace zelvo::json
