/*
 * Exercises the calendar feed from its smallest steps up to the finished iCalendar text: line
 * folding, text escaping, date arithmetic, picking due tasks out of JSON, and whole feeds.
 * physicalLines cuts output at CRLF and unfold builds on it to undo the folding, so output can be
 * judged in two forms: raw lines for length and UTF-8, unfolded text for content. The tests share
 * no state and may run in any order. Feed tests pass a fixed clock value, which keeps DTSTAMP
 * predictable.
 */
#include "api/calendar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "document/task_records.hpp"
#include "sys/version.hpp"

namespace zelvo {
namespace {

// The physical lines of folded text, each checked to end in CRLF.
std::vector<std::string> physicalLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "unterminated line in " << text;
        // Leaving the loop matters: npos + 2 wraps round to 1, so the scan would start again near
        // the front and never end.
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Judges structure only: a lead byte followed by the right number of continuation bytes. That is
// enough to notice a character cut in two by a fold.
bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the length: 0xEA >> 4 is 14, so three octets. A stray
        // continuation byte such as 0x80 matches no case and gives 0, which catches a line that
        // begins in the middle of a character.
        const std::size_t n = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        // Also keeps the loop below from reading past the end when the last character is cut
        // short.
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

std::string unfold(const std::string& folded) {
    std::string out;
    for (const std::string& line : physicalLines(folded)) {
        // A leading space marks a continuation and exactly that one space is dropped. Other lines
        // are joined with a bare \n, so callers can search for "\nNAME:value\n"; neither the first
        // line nor the last gets a \n on its outer side.
        out += line.starts_with(' ') ? line.substr(1) : (out.empty() ? line : "\n" + line);
    }
    return out;
}

TEST(CalendarFold, LinesStayWithin75OctetsAndUnfoldToTheOriginal) {
    const std::string hangul = "가나다라마바사아자차카타파하";  // 3 octets each
    // "SUMMARY:" takes 8 octets, so 67 more fill a line exactly and 68 need a fold. The extra "a"
    // and "ab" shift the three-octet characters, so that the limit falls at a different place
    // inside them.
    const std::vector<std::string> contents = {
        "SUMMARY:short",
        "SUMMARY:" + std::string(67, 'a'),  // exactly 75
        "SUMMARY:" + std::string(68, 'a'),  // 76: one fold
        "SUMMARY:" + std::string(500, 'x'),
        "SUMMARY:" + hangul + hangul + hangul + hangul,
        "SUMMARY:a" + hangul + hangul + hangul,  // sequences straddle every boundary
        "SUMMARY:ab" + hangul + hangul + hangul,
        "SUMMARY:" + std::string(66, 'a') + "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀",  // 4-octet
    };
    for (const std::string& content : contents) {
        std::string out;
        ical::appendFolded(out, content);
        const auto lines = physicalLines(out);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(lines[i].size(), 75u) << content;
            EXPECT_TRUE(validUtf8(lines[i])) << "split sequence in line " << i << " of " << content;
            EXPECT_EQ(lines[i].starts_with(' '), i > 0) << content;
            // A line is cut only where the next character would not fit.
            if (i + 1 < lines.size()) {
                // A four-octet character that does not fit within 75 leaves a line of at least 72
                // octets, since 71 + 4 would still fit. The added 1 makes "> 72" accept exactly 72
                // when the next line holds more than its leading space.
                EXPECT_GT(lines[i].size() + (lines[i + 1].size() > 1 ? 1 : 0), 72u) << content;
            }
        }
        EXPECT_EQ(unfold(out), content);
        EXPECT_EQ(lines.size() == 1, content.size() <= 75) << content;
    }
}

TEST(CalendarText, EscapesSeparatorsAndKeepsControlsOffTheLine) {
    // Passed with an explicit length in the table, because a string_view made from the bare
    // pointer would stop at the embedded NUL. The - 1 leaves out the terminator.
    static constexpr char withControls[] = "nul\0bell\a esc\x1b del\x7f";
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // CR, LF and tab each become one space, so CRLF gives two; other controls vanish. U+0085 and
    // U+00A0 share the lead octet 0xC2, yet only the first is removed, so the second octet has to
    // be looked at too.
    const Case cases[] = {
        {"plain 한글", "plain 한글"},
        {"a,b;c\\d", "a\\,b\\;c\\\\d"},
        {"\\n is not a newline", "\\\\n is not a newline"},
        {"line1\nline2", "line1 line2"},
        {"cr\rlf\r\nend", "cr lf  end"},
        {"tab\there", "tab here"},
        {{withControls, sizeof withControls - 1}, "nulbell esc del"},
        {"next\xC2\x85line", "nextline"},    // U+0085, a line break to some readers
        {"END:VCALENDAR", "END:VCALENDAR"},  // harmless once it is not at a line start
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ical::escapeText(c.in), c.out) << c.in;
    }
}

TEST(CalendarDates, OnlyRealDaysAreDueDates) {
    // Both leap-year exceptions are covered: 2000 is divisible by 400 and has a 29 February, while
    // 1900, divisible by 100 only, is among the rejected dates below.
    EXPECT_EQ(parseCivilDate("2024-02-29"), (CivilDate{2024, 2, 29}));
    EXPECT_EQ(parseCivilDate("2000-02-29"), (CivilDate{2000, 2, 29}));
    for (const std::string_view bad :
         {"2025-13-45", "2025-02-29", "1900-02-29", "2025-04-31", "2025-00-10", "2025-01-00",
          "0000-01-01", "2025-1-01", "2025/01/01", "2025-01-01T00", " 2025-01-01", "",
          "２０２５-01-01"}) {
        EXPECT_FALSE(parseCivilDate(bad)) << bad;
    }
    EXPECT_EQ(nextDay({2024, 2, 28}), (CivilDate{2024, 2, 29}));
    EXPECT_EQ(nextDay({2025, 2, 28}), (CivilDate{2025, 3, 1}));
    EXPECT_EQ(nextDay({2025, 12, 31}), (CivilDate{2026, 1, 1}));
    // 31 days lead to 31 January, 28 more to 28 February and one more to 1 March, 60 in all. The
    // next line runs backwards and so is negative; 29 February 2024 lies before its range, leaving
    // 2 * 365.
    EXPECT_EQ(daysBetween({2025, 12, 31}, {2026, 3, 1}), 60);
    EXPECT_EQ(daysBetween({2026, 3, 1}, {2024, 3, 1}), -730);
}

TEST(CalendarTasks, SkipsWhatIsNotAnOpenTaskWithARealDate) {
    // Only a, b and i survive. A bad id, title, status or due date drops the whole task, whereas a
    // bad pri, tags or repeat merely falls back to 0, an empty list or an empty string: "3" as
    // text and 9 both read as 0.
    const std::string tasks = R"([
        {"id":"a","title":"ok","status":"todo","pri":3,"due":"2025-06-01","tags":["x","",7,"y"],"repeat":"FREQ=DAILY"},
        {"id":"b","title":"doing","status":"doing","pri":"3","due":"2025-06-02","tags":"x"},
        {"id":"c","title":"done","status":"done","due":"2025-06-03"},
        {"id":"d","title":"no date","status":"todo","due":""},
        {"id":"e","title":"bad date","status":"todo","due":"2025-13-45"},
        {"id":"","title":"no id","status":"todo","due":"2025-06-04"},
        {"id":5,"title":"number id","status":"todo","due":"2025-06-04"},
        {"id":"f","title":"","status":"todo","due":"2025-06-04"},
        {"id":"g","title":"odd status","status":"later","due":"2025-06-04"},
        {"id":"h","title":"lone \ud800 surrogate","status":"todo","due":"2025-06-04"},
        "text", 7, null, [1,2], {"nested":{"id":"x"}},
        {"id":"i","title":"last","status":"todo","pri":9,"due":"2025-06-05","repeat":{"FREQ":"DAILY"}}
    ])";
    const auto found = dueTasks(tasks);
    // Fatal on purpose, as the checks below index the result.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].id, "a");
    EXPECT_EQ(found[0].pri, 3);
    EXPECT_EQ(found[0].tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(found[0].repeat, "FREQ=DAILY");
    EXPECT_EQ(found[1].id, "b");
    EXPECT_EQ(found[1].pri, 0);
    EXPECT_TRUE(found[1].tags.empty());
    EXPECT_EQ(found[2].id, "i");
    EXPECT_EQ(found[2].pri, 0);
    EXPECT_EQ(found[2].repeat, "");
    // A top-level value that is not an array yields no tasks rather than an error.
    EXPECT_TRUE(dueTasks("{}").empty());
    EXPECT_TRUE(dueTasks("null").empty());
    EXPECT_TRUE(dueTasks("[]").empty());
}

// The reader reuses one record from task to task and finds members in one pass: nothing may
// carry over from the task before, and a name counts as JSON readers count it.
TEST(CalendarTasks, ReadsEachTaskOnItsOwnAndNamesAsJsonReadersDo) {
    const std::string tasks = R"([
        {"id":"a","title":"A","status":"todo","pri":3,"due":"2025-06-01","tags":["x","y"],"repeat":"FREQ=DAILY"},
        {"id":"b","title":"B","status":"todo","due":"2025-06-02","tags":["z"]},
        {"id":"c","title":"C","status":"todo","due":"2025-06-03"},
        {"id":"d","title":"skip","status":"done","status":"todo","due":"2025-06-04","due":"bad"},
        {"id":"e","title":"first","title":"E","status":"done","status":"doing","due":"2025-06-05"},
        {"\u0069d":"f","t\u0069tle":"F\u0021 \"q\"","status":"to\u0064o","due":"2025-06-06","ta\u0067s":["\u0041"]},
        {"id":"g","title":"G","status":"todo","due":"2025-06-07","subtasks":[{"status":"done","due":"","id":"s","title":"S"}]},
        {"id":"h","title":"H","status":"todo","due":"2025-06-08","tags":["ok","lone \udc00"]}
    ])";
    // Gathers the compared fields in one value with ==, so that anything left over from the
    // previous task shows up as a mismatch.
    struct Seen {
        std::string id, title;
        int pri;
        std::vector<std::string> tags;
        std::string repeat;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const DueTask& t : dueTasks(tasks)) {
        seen.push_back({t.id, t.title, t.pri, t.tags, t.repeat});
    }
    const std::vector<Seen> expected = {
        {"a", "A", 3, {"x", "y"}, "FREQ=DAILY"},
        {"b", "B", 0, {"z"}, ""},
        {"c", "C", 0, {}, ""},
        {"e", "E", 0, {}, ""},
        {"f", "F! \"q\"", 0, {"A"}, ""},
        {"g", "G", 0, {}, ""},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i], expected[i]) << "task " << expected[i].id;
    }
}

TEST(CalendarFeed, LongLinesAreFoldedWhereTheyAreWritten) {
    const std::string hangul = "가나다라마바사아자차카타파하";  // 3 octets each
    const std::string title = hangul + hangul + hangul + " " + std::string(40, 'x');
    const std::string id = std::string(90, 'i');
    // UID, SUMMARY and CATEGORIES each come out longer than 75 octets (the UID line has 4 + 90 + 6
    // = 100), so all three must fold. The empty tag must not leave an empty entry between the
    // commas.
    const std::string tasks = R"([{"id":")" + id + R"(","title":")" + title +
                              R"(","status":"todo","due":"2026-01-02","tags":[")" + hangul +
                              R"(","",")" + std::string(60, 't') + R"("]}])";
    const std::string feed = buildCalendar(tasks, 1'765'000'000);
    for (const std::string& line : physicalLines(feed)) {
        EXPECT_LE(line.size(), 75u) << line;
        EXPECT_TRUE(validUtf8(line)) << line;
    }
    const std::string unfolded = unfold(feed);
    EXPECT_NE(unfolded.find("\nUID:" + id + "@zelvo\n"), std::string::npos) << unfolded;
    EXPECT_NE(unfolded.find("\nSUMMARY:" + title + "\n"), std::string::npos) << unfolded;
    EXPECT_NE(unfolded.find("\nCATEGORIES:" + hangul + "," + std::string(60, 't') + "\n"),
              std::string::npos)
        << unfolded;
    // DTEND is the day after the due date because iCalendar does not count the end day as part of
    // an all-day event.
    EXPECT_NE(unfolded.find("\nDTSTAMP:20251206T054640Z\nDTSTART;VALUE=DATE:20260102\n"
                            "DTEND;VALUE=DATE:20260103\n"),
              std::string::npos)
        << unfolded;
}

TEST(CalendarFeed, OneWellFormedEventPerOpenTask) {
    // The raw string hands \r\n to the JSON reader as escapes, which turn into real line breaks
    // inside the values. None of them may start a line of its own in the feed.
    const std::string tasks =
        R"([{"id":"id 1%\r\nBEGIN:VEVENT;x,y","title":"a;b,c\\d\nEND:VEVENT\r\nBEGIN:VTODO","status":"todo","pri":2,"due":"2024-02-28","tags":["집,안","x;y"],"repeat":"FREQ=MONTHLY;BYMONTHDAY=28"},)"
        R"({"id":"two","title":"t","status":"doing","pri":1,"due":"2025-12-31","repeat":"FREQ=DAILY\r\nATTACH:x"}])";
    const std::string feed = buildCalendar(tasks, 1'765'000'000);  // 2025-12-06 05:46:40 UTC
    // Line breaks become spaces in the summary but %0D%0A in the UID, where % itself turns into
    // %25. Priorities 2 and 1 map to 5 and 9. The second task has no tags and so no CATEGORIES
    // line, and its repeat rule holds a line break, so RRULE is left out entirely.
    const std::string expected =
        "BEGIN:VCALENDAR\r\n"
        "VERSION:2.0\r\n"
        "PRODID:-//zelvo//zelvo " +
        std::string(version) +
        "//KO\r\n"
        "CALSCALE:GREGORIAN\r\n"
        "METHOD:PUBLISH\r\n"
        "X-WR-CALNAME:zelvo\r\n"
        "REFRESH-INTERVAL;VALUE=DURATION:PT15M\r\n"
        "X-PUBLISHED-TTL:PT15M\r\n"
        "BEGIN:VEVENT\r\n"
        "UID:id 1%25%0D%0ABEGIN:VEVENT\\;x\\,y@zelvo\r\n"
        "DTSTAMP:20251206T054640Z\r\n"
        "DTSTART;VALUE=DATE:20240228\r\n"
        "DTEND;VALUE=DATE:20240229\r\n"
        "SUMMARY:a\\;b\\,c\\\\d END:VEVENT  BEGIN:VTODO\r\n"
        "CATEGORIES:집\\,안,x\\;y\r\n"
        "PRIORITY:5\r\n"
        "RRULE:FREQ=MONTHLY;BYMONTHDAY=28\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\n"
        "UID:two@zelvo\r\n"
        "DTSTAMP:20251206T054640Z\r\n"
        "DTSTART;VALUE=DATE:20251231\r\n"
        "DTEND;VALUE=DATE:20260101\r\n"
        "SUMMARY:t\r\n"
        "PRIORITY:9\r\n"
        "END:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    EXPECT_EQ(feed, expected);
}

}  // namespace
}  // namespace zelvo
