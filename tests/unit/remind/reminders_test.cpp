/*
 * Checks the daily reminder from the task list to the text shown. dueNow picks and sorts the tasks
 * due by a fixed date, and reminderText turns them into a summary and a body. remindNow decides
 * from the stored state whether to show them again. The last test covers that state's one-line
 * format, its file name and its directory. Nothing here reads the clock, so the day counts are
 * exact.
 */
#include "remind/reminders.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace zelvo {
namespace {

constexpr CivilDate today{2026, 3, 1};

// The values are pasted into the JSON unescaped, so a title must already be valid inside a JSON
// string: "x\\ny" in C++ arrives as the JSON escape \n.
std::string task(const std::string& id, const std::string& title, const std::string& due,
                 const std::string& status = "todo") {
    return R"({"id":")" + id + R"(","title":")" + title + R"(","status":")" + status +
           R"(","due":")" + due + R"("})";
}

// A task list of the given task texts.
std::string board(std::initializer_list<std::string> tasks) {
    std::string out = "[";
    for (const std::string& t : tasks) {
        // Before the first task out holds just "[", size 1, so no comma is written; an empty list
        // gives "[]".
        out += out.size() > 1 ? "," : "";
        out += t;
    }
    out += "]";
    return out;
}

TEST(Reminders, DueByTodayTheMostOverdueFirst) {
    // b is not due yet, d is done and g has an impossible date, so all three drop out. c and h
    // share a date and keep their list order, as do a and f.
    const std::string tasks =
        board({task("a", "today 1", "2026-03-01"), task("b", "tomorrow", "2026-03-02"),
               task("c", "last year", "2025-03-01"), task("d", "done", "2020-01-01", "done"),
               task("e", "yesterday", "2026-02-28", "doing"), task("f", "today 2", "2026-03-01"),
               task("g", "bad", "2026-02-30"), task("h", "also last year", "2025-03-01")});
    const DueNow due = dueNow(tasks, today);
    EXPECT_EQ(due.dueToday, 2);
    EXPECT_EQ(due.overdue, 3);
    std::vector<std::string> order;
    for (const DueTask& t : due.tasks) {
        order.push_back(t.id);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"c", "h", "e", "a", "f"}));
}

TEST(Reminders, Texts) {
    struct Case {
        std::string tasks;
        bool markup;
        std::string summary;
        std::string body;
    };
    // From 2024-02-29 to 2026-03-01 is 366 + 365 = 731 days. Newline, tab and control character
    // each become one space. The body names five tasks, overdue ones first, so seven tasks end
    // with a line for the remaining 2.
    const std::vector<Case> cases = {
        {board({task("a", "보고서", "2026-03-01")}), false, "zelvo: 오늘 마감 1개", "보고서"},
        {board({task("a", "보고서", "2026-03-01"), task("b", "leap", "2024-02-29")}), false,
         "zelvo: 오늘 마감 1개 · 지난 마감 1개", "leap (731일 지남)\n보고서"},
        {board({task("a", "a", "2026-02-28"), task("b", "b", "2026-02-01")}), false,
         "zelvo: 지난 마감 2개", "b (28일 지남)\na (1일 지남)"},
        {board({task("a", "x\\ny\\tz\\u0007", "2026-03-01")}), false, "zelvo: 오늘 마감 1개",
         "x y z "},
        {board({task("a", "<i>a</i> & b", "2026-03-01")}), true, "zelvo: 오늘 마감 1개",
         "&lt;i&gt;a&lt;/i&gt; &amp; b"},
        {board({task("a", "<i>a</i> & b", "2026-03-01")}), false, "zelvo: 오늘 마감 1개",
         "<i>a</i> & b"},
        {board({task("1", "1", "2026-03-01"), task("2", "2", "2026-03-01"),
                task("3", "3", "2026-03-01"), task("4", "4", "2026-03-01"),
                task("5", "5", "2026-03-01"), task("6", "6", "2026-03-01"),
                task("7", "7", "2026-02-01")}),
         false, "zelvo: 오늘 마감 6개 · 지난 마감 1개", "7 (28일 지남)\n1\n2\n3\n4\n외 2개"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tasks);
        const ReminderText text = reminderText(dueNow(c.tasks, today), today, c.markup);
        EXPECT_EQ(text.summary, c.summary);
        EXPECT_EQ(text.body, c.body);
    }
}

TEST(Reminders, OnceADayUnlessMoreAreDue) {
    const RemindState shown{today, 3};
    EXPECT_TRUE(remindNow(std::nullopt, today, 1));
    EXPECT_FALSE(remindNow(std::nullopt, today, 0));
    EXPECT_FALSE(remindNow(shown, today, 3));
    EXPECT_FALSE(remindNow(shown, today, 2));
    EXPECT_TRUE(remindNow(shown, today, 4));
    // A count stored under another date does not hold anything back: 1 task is enough although 9
    // were shown then.
    EXPECT_TRUE(remindNow(RemindState{{2026, 2, 28}, 9}, today, 1));
    EXPECT_TRUE(remindNow(RemindState{{2026, 3, 2}, 9}, today, 1));  // a clock set back
}

TEST(Reminders, StateFile) {
    const RemindState state{{2026, 3, 1}, 12};
    EXPECT_EQ(formatRemindState(state), "2026-03-01 12\n");
    EXPECT_EQ(parseRemindState(formatRemindState(state)), state);
    // The format is strict: one space, a real date, plain digits and a closing newline. The
    // ten-digit count is refused although it would fit a 32-bit int.
    for (const std::string_view bad :
         {"", "2026-03-01 12", "2026-03-01 \n", "2026-02-30 1\n", "2026-03-01 -1\n",
          "2026-03-01 1x\n", "2026-03-01  1\n", "2026-03-01 1234567890\n", "garbage\n"}) {
        EXPECT_FALSE(parseRemindState(bad)) << bad;
    }
    const std::string name = remindStateName("/home/u/.config/zelvo/tasks.json");
    // "remind-" is 7 characters, followed by a 64-bit hash as 16 hex digits.
    EXPECT_EQ(name.size(), 7u + 16u);
    EXPECT_TRUE(name.starts_with("remind-"));
    EXPECT_EQ(name, remindStateName("/home/u/.config/zelvo/tasks.json"));
    EXPECT_NE(name, remindStateName("/home/u/.config/zelvo/tasks.json2"));
    EXPECT_EQ(remindStateName(""), "remind-cbf29ce484222325");  // FNV-1a's offset basis

    // A state directory that is relative or unset gives way to the one under home; with neither
    // usable there is no directory at all.
    EXPECT_EQ(remindStateDir("/x/state/", "/home/u"), "/x/state/zelvo");
    EXPECT_EQ(remindStateDir("relative", "/home/u"), "/home/u/.local/state/zelvo");
    EXPECT_EQ(remindStateDir(nullptr, "/home/u"), "/home/u/.local/state/zelvo");
    EXPECT_EQ(remindStateDir("", ""), std::nullopt);
    EXPECT_EQ(remindStateDir(nullptr, nullptr), std::nullopt);
}

}  // namespace
}  // namespace zelvo
