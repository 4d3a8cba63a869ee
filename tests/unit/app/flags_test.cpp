/*
 * Checks the command-line parser and the help texts that go with it. Argument vectors are paired
 * with either the options they should give or the error line and exit status they should end in. A
 * parse that ends the program carries a whole message: the error line if there is one, then the
 * usage text of the command in question. Plain help has status 0 and an option error has status 2.
 * The add and remind commands are chosen by the first argument and have their own, smaller sets of
 * options, so they get their own tables.
 */
#include "app/flags.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvo {
namespace {

// Must stay above the `cases` table: both are initialised at start-up in order of definition, and
// the rows copy this string.
const std::string defaultData = "/home/u/.config/zelvo/tasks.json";

// Built by the function under test, so comparisons with it check that the usage follows the error
// line, not its wording. The wording is pinned once, in the ExactBytes test.
std::string usage() {
    return usageText("zelvo", defaultData);
}

// What one row expects. When `options` is set the parse must succeed, and the other two fields are
// not looked at.
struct Outcome {
    // Set for a successful parse.
    std::optional<Options> options;
    // Otherwise: the first line (empty for plain help) and the exit status.
    std::string line;
    int status = 0;
};

// The remaining options keep their defaults and are not compared by the table's loop; they have
// tests of their own further down.
Outcome ok(std::string data, std::int64_t port, bool noBrowser, bool version) {
    Options o;
    o.data = std::move(data);
    o.port = port;
    o.noBrowser = noBrowser;
    o.version = version;
    return {o, "", 0};
}
// The result when no option takes effect: the default path, port 0 and both booleans off.
Outcome ok() {
    return ok(defaultData, 0, false, false);
}
Outcome dataOk(std::string data) {
    return ok(std::move(data), 0, false, false);
}
Outcome portOk(std::int64_t port) {
    return ok(defaultData, port, false, false);
}
// An empty line with status 0 tells help apart from an error, which has a line and status 2.
Outcome help() {
    return {std::nullopt, "", 0};
}
// The line is given without its newline, which the test adds before the usage text.
Outcome error(std::string line) {
    return {std::nullopt, std::move(line), 2};
}

struct Case {
    std::vector<std::string> args;  // after the program name
    Outcome want;
};

// Integers follow their prefix: 010 is octal, so 8; 0x1F is 16 + 15 = 31; 0o17 is 8 + 7 = 15;
// 0b101 is 5. An underscore may stand between digits or after a prefix, but not first, last or
// doubled. The limits are those of a signed 64-bit number, so 65536 passes here although no TCP
// port is that high. Booleans are often given twice, as in "-no-browser" then "-no-browser=0",
// because a false value alone would look the same as the default.
const Case cases[] = {
    {{}, ok()},
    // The four equivalent -data forms.
    {{"-data", "a.json"}, dataOk("a.json")},
    {{"--data", "a.json"}, dataOk("a.json")},
    {{"-data=a.json"}, dataOk("a.json")},
    {{"--data=a.json"}, dataOk("a.json")},
    {{"-data="}, dataOk("")},
    {{"-data=x=y"}, dataOk("x=y")},
    // A value option takes the next argument whatever it looks like.
    {{"-data", "-port"}, dataOk("-port")},
    {{"-data", "--"}, dataOk("--")},
    {{"-port", "-5"}, portOk(-5)},
    // Booleans: alone, or joined with one of the twelve forms.
    {{"-no-browser"}, ok(defaultData, 0, true, false)},
    {{"--version"}, ok(defaultData, 0, false, true)},
    {{"-no-browser=1"}, ok(defaultData, 0, true, false)},
    {{"-no-browser=t"}, ok(defaultData, 0, true, false)},
    {{"-no-browser=T"}, ok(defaultData, 0, true, false)},
    {{"-no-browser=TRUE"}, ok(defaultData, 0, true, false)},
    {{"-no-browser=true"}, ok(defaultData, 0, true, false)},
    {{"-no-browser=True"}, ok(defaultData, 0, true, false)},
    {{"-no-browser", "-no-browser=0"}, ok()},
    {{"-no-browser", "-no-browser=f"}, ok()},
    {{"-no-browser", "-no-browser=F"}, ok()},
    {{"-no-browser", "-no-browser=FALSE"}, ok()},
    {{"-no-browser", "-no-browser=false"}, ok()},
    {{"-no-browser", "-no-browser=False"}, ok()},
    {{"-version=yes"}, error(R"(invalid boolean value "yes" for -version: parse error)")},
    {{"-version=tRUE"}, error(R"(invalid boolean value "tRUE" for -version: parse error)")},
    {{"-version="}, error(R"(invalid boolean value "" for -version: parse error)")},
    // A separate word after a boolean is the first non-option: parsing stops there.
    {{"-no-browser", "false", "-port", "9"}, ok(defaultData, 0, true, false)},
    // "--" ends parsing and is consumed; a lone "-" or a plain word ends it too.
    {{"--", "-port", "9"}, ok()},
    {{"-port", "7", "--", "-port", "9"}, portOk(7)},
    {{"-", "-port", "9"}, ok()},
    {{"serve", "-port", "9"}, ok()},
    {{"-port", "7", "serve", "-port=9"}, portOk(7)},
    {{"-", "-bogus"}, ok()},
    // Repeated options: the last one wins.
    {{"-port", "1", "--port=2", "-data", "a", "-data=b"}, ok("b", 2, false, false)},
    // Integer literals.
    {{"-port=010"}, portOk(8)},
    {{"-port=0x1F"}, portOk(31)},
    {{"-port=0X1f"}, portOk(31)},
    {{"-port=0b101"}, portOk(5)},
    {{"-port=0B101"}, portOk(5)},
    {{"-port=0o17"}, portOk(15)},
    {{"-port=0O17"}, portOk(15)},
    {{"-port=1_000"}, portOk(1000)},
    {{"-port=0x_1F"}, portOk(31)},
    {{"-port=0_10"}, portOk(8)},
    {{"-port=+42"}, portOk(42)},
    {{"-port=-0x10"}, portOk(-16)},
    {{"-port=0"}, portOk(0)},
    {{"-port=65536"}, portOk(65536)},
    {{"-port=9223372036854775807"}, portOk(INT64_MAX)},
    {{"-port=-9223372036854775808"}, portOk(INT64_MIN)},
    {{"-port=_1"}, error(R"(invalid value "_1" for flag -port: parse error)")},
    {{"-port=1__0"}, error(R"(invalid value "1__0" for flag -port: parse error)")},
    {{"-port=1_"}, error(R"(invalid value "1_" for flag -port: parse error)")},
    {{"-port=0x"}, error(R"(invalid value "0x" for flag -port: parse error)")},
    {{"-port=0b2"}, error(R"(invalid value "0b2" for flag -port: parse error)")},
    {{"-port=08"}, error(R"(invalid value "08" for flag -port: parse error)")},
    {{"-port=0xG"}, error(R"(invalid value "0xG" for flag -port: parse error)")},
    {{"-port=12a"}, error(R"(invalid value "12a" for flag -port: parse error)")},
    {{"-port=1.5"}, error(R"(invalid value "1.5" for flag -port: parse error)")},
    {{"-port= 1"}, error(R"(invalid value " 1" for flag -port: parse error)")},
    {{"-port=--5"}, error(R"(invalid value "--5" for flag -port: parse error)")},
    {{"-port=+"}, error(R"(invalid value "+" for flag -port: parse error)")},
    {{"-port="}, error(R"(invalid value "" for flag -port: parse error)")},
    {{"-port", "abc"}, error(R"(invalid value "abc" for flag -port: parse error)")},
    {{"-port=9223372036854775808"},
     error(R"(invalid value "9223372036854775808" for flag -port: value out of range)")},
    {{"-port=-9223372036854775809"},
     error(R"(invalid value "-9223372036854775809" for flag -port: value out of range)")},
    {{"-port=0x10000000000000000"},
     error(R"(invalid value "0x10000000000000000" for flag -port: value out of range)")},
    // An overflow is reported even when a bad character follows it.
    {{"-port=99999999999999999999x"},
     error(R"(invalid value "99999999999999999999x" for flag -port: value out of range)")},
    // Quoting of the offending value.
    {{"-port=a\"b\\c"}, error(R"(invalid value "a\"b\\c" for flag -port: parse error)")},
    {{"-port=\a\b\f\n\r\t\v"},
     error(R"(invalid value "\a\b\f\n\r\t\v" for flag -port: parse error)")},
    {{std::string("-port=\x01\x1f\x7f", 9)},
     error(R"(invalid value "\x01\x1f\x7f" for flag -port: parse error)")},
    {{"-port=포트"}, error(R"(invalid value "포트" for flag -port: parse error)")},
    {{"-port=\xff\xc3("}, error(R"(invalid value "\xff\xc3(" for flag -port: parse error)")},
    {{"-port=\xed\xa0\x80"}, error(R"(invalid value "\xed\xa0\x80" for flag -port: parse error)")},
    {{"-port=\xc2\xa0|\xee\x80\x80|\xe2\x80\xa8"},
     error(R"(invalid value "\u00a0|\ue000|\u2028" for flag -port: parse error)")},
    {{"-port=\xf3\xa0\x80\x81|\xf0\x9f\x98\x80"},
     error("invalid value \"\\U000e0001|\xf0\x9f\x98\x80\" for flag -port: parse error")},
    // Missing values.
    {{"-port"}, error("flag needs an argument: -port")},
    {{"--data"}, error("flag needs an argument: -data")},
    {{"-no-browser", "-data"}, error("flag needs an argument: -data")},
    // Help, with one or two dashes, whatever follows.
    {{"-h"}, help()},
    {{"--h"}, help()},
    {{"-help"}, help()},
    {{"--help"}, help()},
    {{"-help=1"}, help()},
    {{"-port", "1", "-h", "-bogus"}, help()},
    // Bad syntax and undefined options.
    {{"---data"}, error("bad flag syntax: ---data")},
    {{"-=x"}, error("bad flag syntax: -=x")},
    {{"--=x"}, error("bad flag syntax: --=x")},
    {{"-bogus"}, error("flag provided but not defined: -bogus")},
    {{"--bogus=1"}, error("flag provided but not defined: -bogus")},
    {{"-Port=1"}, error("flag provided but not defined: -Port")},
    {{"-no-browser", "-x="}, error("flag provided but not defined: -x")},
    // An error wins over -version given earlier.
    {{"-version", "-port=x"}, error(R"(invalid value "x" for flag -port: parse error)")},
};

// Makes the trace label for a failing row. The brackets keep empty arguments and spaces visible:
// {"-port", "1"} becomes "[-port] [1] ".
std::string describe(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        out += "[" + a + "] ";
    }
    return out;
}

TEST(ParseFlags, ArgumentVectors) {
    for (const Case& c : cases) {
        // The parser expects the program name in front, as in argv; it also ends up in the usage
        // heading.
        std::vector<std::string> args{"zelvo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(describe(c.args));
        const ParsedFlags got = parseFlags(args, defaultData);
        if (c.want.options) {
            // A fatal check leaves the whole test, so later rows do not run. The EXPECT_ checks
            // below only record a failure and let the loop go on.
            ASSERT_FALSE(got.exit) << got.message;
            EXPECT_EQ(got.options.data, c.want.options->data);
            EXPECT_EQ(got.options.port, c.want.options->port);
            EXPECT_EQ(got.options.noBrowser, c.want.options->noBrowser);
            EXPECT_EQ(got.options.version, c.want.options->version);
            continue;
        }
        ASSERT_TRUE(got.exit);
        EXPECT_EQ(got.status, c.want.status);
        // For help the message must be the usage alone. For "-bogus" it must be "flag provided but
        // not defined: -bogus", a newline, then the usage.
        const std::string prefix = c.want.line.empty() ? "" : c.want.line + "\n";
        EXPECT_EQ(got.message, prefix + usage());
    }
}

TEST(ParseFlags, UsageNamesTheProgramAsInvoked) {
    const ParsedFlags got = parseFlags({"./build/zelvo", "-nope"}, defaultData);
    EXPECT_EQ(got.message,
              "flag provided but not defined: -nope\n" + usageText("./build/zelvo", defaultData));
    // The usage heading must start right after the first newline. The error line has 36
    // characters, so the newline is at index 36 and the heading at 37.
    EXPECT_EQ(got.message.find("Usage of ./build/zelvo:\n"), got.message.find('\n') + 1);
}

TEST(UsageText, ExactBytes) {
    // Written out in full so that a change to spacing, order or wording shows up. The default path
    // holds quotes and a tab on purpose: it is printed in quotes with these escaped as \" and \t,
    // while the Korean letters stay as they are.
    const std::string expected =
        "Usage of /usr/bin/zelvo:\n"
        "  -data string\n"
        "    \t작업 데이터 JSON 파일 경로 (default \"/home/\\\"q\\\"/작업\\t.json\")\n"
        "  -lan\n"
        "    \t같은 네트워크의 기기에서 열기 (이번 실행만)\n"
        "  -lan-addr string\n"
        "    \t네트워크 주소 하나에서만 듣기 (비우면 모든 주소)\n"
        "  -lan-port int\n"
        "    \t네트워크 포트 (default 29471)\n"
        "  -no-browser\n"
        "    \t브라우저 자동 열기 끄기\n"
        "  -port int\n"
        "    \t포트 (0이면 자동)\n"
        "  -quick-add\n"
        "    \t빠른 추가 칸에 초점을 두고 보드 열기\n"
        "  -version\n"
        "    \t버전 출력\n"
        "Commands:\n"
        "  add [-data string] TEXT...\n"
        "    \t빠른 추가처럼 쓴 할 일 하나를 실행 전 맨 위에 추가\n"
        "  remind [-data string]\n"
        "    \t오늘까지 마감인 작업을 데스크톱 알림으로 알리기\n";
    EXPECT_EQ(usageText("/usr/bin/zelvo", "/home/\"q\"/작업\t.json"), expected);
    // With an empty default path the "(default ...)" part is left out altogether.
    EXPECT_EQ(remindUsageText("/usr/bin/zelvo", ""),
              "Usage of /usr/bin/zelvo remind:\n"
              "  -data string\n"
              "    \t작업 데이터 JSON 파일 경로\n");
    // The add command also describes its words, since they are the task itself and not options.
    EXPECT_EQ(
        addUsageText("/usr/bin/zelvo", ""),
        "Usage of /usr/bin/zelvo add:\n"
        "  -data string\n"
        "    \t작업 데이터 JSON 파일 경로\n"
        "Arguments:\n"
        "  TEXT...\n"
        "    \t할 일: 제목과 #태그, !1~!3 우선순위, @마감 (@내일, @금, @01/04), @반복 (@매주월)\n");
}

TEST(ParseFlags, QuickAddIsABooleanOfTheServingStart) {
    // Takes the vector by value, so the program name can be put in front without touching the
    // caller's list.
    const auto parse = [](std::vector<std::string> rest) {
        rest.insert(rest.begin(), "zelvo");
        return parseFlags(rest, defaultData);
    };
    EXPECT_FALSE(parse({}).options.quickAdd);
    EXPECT_TRUE(parse({"-quick-add"}).options.quickAdd);
    // A boolean does not take the next argument as its value, so -no-browser must still be read as
    // an option.
    EXPECT_TRUE(parse({"--quick-add", "-no-browser"}).options.noBrowser);
    // The last one wins, so an explicit false turns the option off again.
    EXPECT_FALSE(parse({"-quick-add", "-quick-add=false"}).options.quickAdd);
    const ParsedFlags bad = parse({"-quick-add=yes"});
    EXPECT_TRUE(bad.exit);
    EXPECT_EQ(bad.status, 2);
    // Compares only the error line by cutting the message at its first newline; the usage text
    // follows it.
    EXPECT_EQ(bad.message.substr(0, bad.message.find('\n')),
              R"(invalid boolean value "yes" for -quick-add: parse error)");
}

TEST(ParseFlags, AddTakesDataThenTheWordsOfTheTask) {
    const auto parse = [](std::vector<std::string> rest) {
        rest.insert(rest.begin(), "zelvo");
        return parseFlags(rest, defaultData);
    };
    // Errors and help under add must end in this text, not in the general usage.
    const std::string addUsage = addUsageText("zelvo", defaultData);
    using Words = std::vector<std::string>;
    // A row with a non-empty `data` expects success; an empty one expects the parse to end the
    // program. That is why the help rows leave `data` empty although their status is 0.
    struct AddCase {
        Words args;
        std::string data;  // for a successful parse
        Words words;
        std::string line;  // else the error line ("" for help)
        int status = 0;
    };
    // In {"add", "-data", "b.json", "x", "@내일"} the option takes "b.json", "x" ends the options,
    // and both remaining words are kept in order. Add without any words still parses and gives an
    // empty list. Options of the main command, such as -port, count as undefined here.
    const AddCase cases[] = {
        {{"add"}, defaultData, {}, "", 0},
        {{"add", "보고서", "쓰기", "#업무", "!2"},
         defaultData,
         {"보고서", "쓰기", "#업무", "!2"},
         "",
         0},
        {{"add", "-data", "b.json", "x", "@내일"}, "b.json", {"x", "@내일"}, "", 0},
        {{"add", "--data=b.json", "x"}, "b.json", {"x"}, "", 0},
        // Options end at the first word: what looks like one after it is part of the task.
        {{"add", "x", "-data", "c.json", "-h"}, defaultData, {"x", "-data", "c.json", "-h"}, "", 0},
        // "--" lets a task begin with a dash; a lone "-" is a word.
        {{"add", "--", "-5kg", "#운동"}, defaultData, {"-5kg", "#운동"}, "", 0},
        {{"add", "-", "x"}, defaultData, {"-", "x"}, "", 0},
        {{"add", "-h"}, "", {}, "", 0},
        {{"add", "-data", "b.json", "--help", "x"}, "", {}, "", 0},
        {{"add", "-port", "1", "x"}, "", {}, "flag provided but not defined: -port", 2},
        {{"add", "-quick-add", "x"}, "", {}, "flag provided but not defined: -quick-add", 2},
        {{"add", "-version"}, "", {}, "flag provided but not defined: -version", 2},
        {{"add", "-data"}, "", {}, "flag needs an argument: -data", 2},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(describe(c.args));
        const ParsedFlags got = parse(c.args);
        // Checked before the outcome is known: the command must be marked even when the parse ends
        // in help or an error.
        EXPECT_TRUE(got.options.add);
        EXPECT_FALSE(got.options.remind);
        if (!c.data.empty()) {
            ASSERT_FALSE(got.exit) << got.message;
            EXPECT_EQ(got.options.data, c.data);
            EXPECT_EQ(got.options.words, c.words);
            continue;
        }
        ASSERT_TRUE(got.exit);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.message, (c.line.empty() ? "" : c.line + "\n") + addUsage);
    }
    // Only as the first argument: elsewhere it is a plain argument, which ends the options.
    EXPECT_FALSE(parse({"-no-browser", "add", "x"}).options.add);
    // The first argument has already chosen remind, so "add" is just an extra word.
    EXPECT_FALSE(parse({"remind", "add"}).options.add);
}

// The network options: a boolean, an integer and a string, each in the same syntax as the others,
// and none of them for the remind command.
TEST(ParseFlags, NetworkOptions) {
    // Rows with an `error` are checked for status and message only, so their `lan`, `port` and
    // `addr` values are mere fillers.
    struct LanCase {
        std::vector<std::string> args;
        bool lan;
        std::int64_t port;
        std::string addr;
        std::string error;  // the first line of an option error
    };
    // 0x7331 is 29489, which differs from the default 29471 and so shows that the option was read.
    // The port is taken even without -lan, as the "-lan-port=0" row shows. In {"-lan-addr",
    // "-lan"} the second word is the address, so `lan` stays false.
    const LanCase lanCases[] = {
        {{}, false, 29471, "", ""},
        {{"-lan"}, true, 29471, "", ""},
        {{"--lan=false"}, false, 29471, "", ""},
        {{"-lan", "-lan-port", "0x7331", "-lan-addr=127.0.0.2"}, true, 0x7331, "127.0.0.2", ""},
        {{"-lan-port=0"}, false, 0, "", ""},
        {{"-lan-addr", "-lan"}, false, 29471, "-lan", ""},
        {{"-lan=yes"}, false, 0, "", R"(invalid boolean value "yes" for -lan: parse error)"},
        {{"-lan-port"}, false, 0, "", "flag needs an argument: -lan-port"},
        {{"-lan-port=8x"}, false, 0, "", R"(invalid value "8x" for flag -lan-port: parse error)"},
        {{"-lan-port=99999999999999999999"},
         false,
         0,
         "",
         R"(invalid value "99999999999999999999" for flag -lan-port: value out of range)"},
        {{"-lanport=1"}, false, 0, "", "flag provided but not defined: -lanport"},
    };
    for (const LanCase& c : lanCases) {
        std::vector<std::string> args{"zelvo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(describe(c.args));
        const ParsedFlags got = parseFlags(args, defaultData);
        if (!c.error.empty()) {
            ASSERT_TRUE(got.exit);
            EXPECT_EQ(got.status, 2);
            // These are options of the main command, so its usage follows the error line.
            EXPECT_EQ(got.message, c.error + "\n" + usage());
            continue;
        }
        ASSERT_FALSE(got.exit) << got.message;
        EXPECT_EQ(got.options.lan, c.lan);
        EXPECT_EQ(got.options.lanPort, c.port);
        EXPECT_EQ(got.options.lanAddr, c.addr);
    }
    // After remind the same option is undefined, and the message ends in the usage of that
    // command.
    const ParsedFlags remind = parseFlags({"zelvo", "remind", "-lan"}, defaultData);
    ASSERT_TRUE(remind.exit);
    EXPECT_EQ(remind.message,
              "flag provided but not defined: -lan\n" + remindUsageText("zelvo", defaultData));
}

TEST(ParseFlags, RemindTakesOnlyData) {
    const auto parse = [](std::vector<std::string> rest) {
        rest.insert(rest.begin(), "zelvo");
        return parseFlags(rest, defaultData);
    };
    const std::string remindUsage = remindUsageText("zelvo", defaultData);
    // Works as in the add test: a non-empty `data` marks a row that must parse.
    struct RemindCase {
        std::vector<std::string> args;
        std::string data;  // for a successful parse
        std::string line;  // else the error line ("" for help)
        int status = 0;
    };
    // An extra word after the options is no error: {"remind", "--data=b.json", "extra"} parses and
    // keeps "b.json". Options that belong to the main command are refused with status 2.
    const RemindCase cases[] = {
        {{"remind"}, defaultData, "", 0},
        {{"remind", "-data", "b.json"}, "b.json", "", 0},
        {{"remind", "--data=b.json", "extra"}, "b.json", "", 0},
        {{"remind", "-h"}, "", "", 0},
        {{"remind", "--help"}, "", "", 0},
        {{"remind", "-port", "1"}, "", "flag provided but not defined: -port", 2},
        {{"remind", "-version"}, "", "flag provided but not defined: -version", 2},
        {{"remind", "-no-browser"}, "", "flag provided but not defined: -no-browser", 2},
        {{"remind", "-data"}, "", "flag needs an argument: -data", 2},
    };
    for (const RemindCase& c : cases) {
        SCOPED_TRACE(describe(c.args));
        const ParsedFlags got = parse(c.args);
        // Holds for the failing rows too, so the command is known whatever becomes of its options.
        EXPECT_TRUE(got.options.remind);
        if (!c.data.empty()) {
            ASSERT_FALSE(got.exit) << got.message;
            EXPECT_EQ(got.options.data, c.data);
            continue;
        }
        ASSERT_TRUE(got.exit);
        EXPECT_EQ(got.status, c.status);
        // Help has no error line, so the message must then be the remind usage alone.
        EXPECT_EQ(got.message, (c.line.empty() ? "" : c.line + "\n") + remindUsage);
    }
    // Only as the first argument: elsewhere it is a plain argument, which ends the options.
    const ParsedFlags later = parse({"-port", "3", "remind", "-data", "x"});
    // -port takes "3", then "remind" stops the parsing. The -data after it is never read, so the
    // path must still be the default.
    ASSERT_FALSE(later.exit);
    EXPECT_FALSE(later.options.remind);
    EXPECT_EQ(later.options.data, defaultData);
    // Here "remind" is the value of -data, not a command.
    EXPECT_FALSE(parse({"-data", "remind"}).options.remind);
}

}  // namespace
}  // namespace zelvo
