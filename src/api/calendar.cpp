#include "api/calendar.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "api/tasks_api.hpp"
#include "document/repeat_rule.hpp"
#include "document/task_records.hpp"
#include "sys/version.hpp"
#include "sys/wall_clock.hpp"

namespace zelvo {

namespace ical {

namespace {

// Whether the byte goes out as it stands in a TEXT value. 0xC2 may lead a C1 control.
bool plainTextByte(unsigned char c) {
    return c >= 0x20 && c != 0x7F && c != '\\' && c != ';' && c != ',' && c != 0xC2;
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Nearly every byte of a title is plain: runs of them go out in one append.
        const std::size_t run = i;
        while (i < text.size() && plainTextByte(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        out.append(text.substr(run, i - run));
        if (i == text.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == ';' || c == ',') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += ' ';
        } else if (c == 0xC2) {
            if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                ++i;  // a C1 control (U+0080 to U+009F), NEL among them
            } else {
                out += static_cast<char>(c);
            }
        }
        // Any other control character is dropped.
        ++i;
    }
}

std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    appendEscaped(out, text);
    return out;
}

void appendFolded(std::string& out, std::string_view line) {
    constexpr std::size_t limit = 75;
    std::size_t room = limit;
    while (line.size() > room) {
        std::size_t cut = room;
        // Back off to the start of a UTF-8 sequence: continuation bytes are 10xxxxxx.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        room = limit - 1;  // the leading space counts
    }
    out.append(line);
    out += "\r\n";
}

}  // namespace ical

namespace {

// The feed is written straight into its buffer, a line at a time. A line that came out longer
// than a content line may be is folded afterwards, which few are.
class FeedWriter {
  public:
    explicit FeedWriter(std::string& out) : out_(out) {}

    void beginLine(std::string_view name) {
        lineStart_ = out_.size();
        out_.append(name);
    }
    std::string& text() { return out_; }
    void endLine() {
        if (out_.size() - lineStart_ <= 75) {
            out_ += "\r\n";
            return;
        }
        long_.assign(out_, lineStart_);
        out_.resize(lineStart_);
        ical::appendFolded(out_, long_);
    }
    // A DATE value, YYYYMMDD.
    void appendDate(CivilDate date) {
        char text[8];
        putDigits(text, 4, date.year);
        putDigits(text + 4, 2, date.month);
        putDigits(text + 6, 2, date.day);
        out_.append(text, sizeof text);
    }

  private:
    static void putDigits(char* at, int count, int value) {
        for (int i = count - 1; i >= 0; --i) {
            at[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    }

    std::string& out_;
    std::size_t lineStart_ = 0;
    std::string long_;
};

std::string utcStamp(std::time_t now) {
    const std::tm utc = sys::utcTime(now);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &utc);
    return text.data();
}

// The task id as a UID local part. Ids come from the page and may hold anything: a control
// character and "%" are percent-encoded, so the UID stays on one line and two ids never meet in
// one UID, and the rest is escaped as TEXT.
void appendUid(FeedWriter& feed, std::string_view id, std::string& scratch) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto needsPercent = [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; };
    std::string_view kept = id;
    if (std::any_of(id.begin(), id.end(), [&](char c) { return needsPercent(c); })) {
        scratch.clear();
        for (const char ch : id) {
            const auto c = static_cast<unsigned char>(ch);
            if (needsPercent(c)) {
                scratch += '%';
                scratch += hex[c >> 4];
                scratch += hex[c & 15];
            } else {
                scratch += ch;
            }
        }
        kept = scratch;
    }
    ical::appendEscaped(feed.text(), kept);
    feed.text() += "@zelvo";
}

// The board's priorities on the calendar's scale, where 1 is the highest and 0 means none.
int icalPriority(int pri) {
    switch (pri) {
        case 3:
            return 1;
        case 2:
            return 5;
        case 1:
            return 9;
        default:
            return 0;
    }
}

void appendEvent(FeedWriter& feed, const DueTask& task, std::string_view stampLine,
                 std::string& scratch) {
    const CivilDate end = nextDay(task.due);
    if (end.year > 9999) {
        return;  // no four-digit year to write the end in
    }
    std::string& out = feed.text();
    out += "BEGIN:VEVENT\r\n";
    feed.beginLine("UID:");
    appendUid(feed, task.id, scratch);
    feed.endLine();
    out += stampLine;
    out += "DTSTART;VALUE=DATE:";
    feed.appendDate(task.due);
    out += "\r\nDTEND;VALUE=DATE:";
    feed.appendDate(end);
    out += "\r\n";
    feed.beginLine("SUMMARY:");
    ical::appendEscaped(out, task.title);
    feed.endLine();
    bool anyTag = false;
    for (const std::string& tag : task.tags) {
        const std::size_t before = out.size();
        if (!anyTag) {
            feed.beginLine("CATEGORIES:");
        } else {
            out += ',';
        }
        const std::size_t valueStart = out.size();
        ical::appendEscaped(out, tag);
        if (out.size() == valueStart) {
            out.resize(before);  // nothing left of it to show
            continue;
        }
        anyTag = true;
    }
    if (anyTag) {
        feed.endLine();
    }
    if (const int priority = icalPriority(task.pri); priority != 0) {
        out += "PRIORITY:";
        out += static_cast<char>('0' + priority);
        out += "\r\n";
    }
    // A rule the board did not write could mean anything to a calendar, or break its line.
    if (isBoardRepeatRule(task.repeat)) {
        out += "RRULE:";
        out += task.repeat;
        out += "\r\n";
    }
    out += "END:VEVENT\r\n";
}

}  // namespace

std::string buildCalendar(std::string_view tasksText, std::time_t now) {
    const std::string stampLine = "DTSTAMP:" + utcStamp(now) + "\r\n";
    std::string out;
    out.reserve(512 + tasksText.size() / 2);
    out += "BEGIN:VCALENDAR\r\n";
    out += "VERSION:2.0\r\n";
    out += "PRODID:-//zelvo//zelvo " + std::string(version) + "//KO\r\n";
    out += "CALSCALE:GREGORIAN\r\n";
    out += "METHOD:PUBLISH\r\n";
    out += "X-WR-CALNAME:zelvo\r\n";
    // How often a subscribed calendar should look again; the board changes during the day.
    out += "REFRESH-INTERVAL;VALUE=DURATION:PT15M\r\n";
    out += "X-PUBLISHED-TTL:PT15M\r\n";
    FeedWriter feed(out);
    std::string scratch;
    forEachDueTask(tasksText,
                   [&](const DueTask& task) { appendEvent(feed, task, stampLine, scratch); });
    out += "END:VCALENDAR\r\n";
    return out;
}

std::string calendarTag(const Store::Snapshot& doc) {
    // Weak: the events are those of the board, but each feed is stamped with the moment it was
    // built (DTSTAMP), so two feeds of one board differ in those bytes.
    const std::string board = entityTag(doc);
    const std::string_view opaque = std::string_view(board).substr(1, board.size() - 2);
    // A new version may write the same board's events differently.
    return "W/\"ics-" + std::string(opaque) + "-" + std::string(version) + "\"";
}

http::Handler serveCalendar(Store& store) {
    // Calendar fetches are not a sign of life for the idle watchdog: a subscribed calendar polls
    // for as long as the desktop session runs, and the socket unit starts the server again for
    // the next fetch.
    return [&store](const http::Request& request) -> std::unique_ptr<http::Exchange> {
        http::Reply reply;
        reply.set("Cache-Control", "no-store");
        if (http::refusedUnlessRead(request, reply)) {
            return std::make_unique<http::SimpleExchange>(std::move(reply));
        }
        const Store::Snapshot doc = store.get();
        const std::string tag = calendarTag(doc);
        reply.set("ETag", tag);
        if (!request.ifNoneMatch.empty() && http::noneMatchHits(request.ifNoneMatch, tag)) {
            reply.status = 304;  // the calendar has this board's events: none built
            return std::make_unique<http::SimpleExchange>(std::move(reply));
        }
        reply.set("Content-Type", "text/calendar; charset=utf-8");
        reply.set("X-Content-Type-Options", "nosniff");
        reply.setBody(buildCalendar(doc.tasks(), sys::wallNowSeconds()));
        return std::make_unique<http::SimpleExchange>(std::move(reply));
    };
}

}  // namespace zelvo
