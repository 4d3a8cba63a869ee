#include "api/calendar.hpp"

#include <array>
#include <cstdio>
#include <memory>

#include "api/tasks_api.hpp"
#include "document/repeat_rule.hpp"
#include "document/task_records.hpp"
#include "sys/version.hpp"

namespace zelvo {

namespace ical {

std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == ';' || c == ',') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            continue;
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            ++i;  // a C1 control (U+0080 to U+009F), NEL among them
        } else {
            out += static_cast<char>(c);
        }
    }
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

std::string dateValue(CivilDate date) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04d%02d%02d", date.year, date.month, date.day);
    return text.data();
}

std::string utcStamp(std::time_t now) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &utc);
    return text.data();
}

// The task id as a UID local part. Ids come from the page and may hold anything: a control
// character and "%" are percent-encoded, so the UID stays on one line and two ids never meet in
// one UID, and the rest is escaped as TEXT.
std::string uidOf(std::string_view id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string kept;
    kept.reserve(id.size() + 6);
    for (const char ch : id) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '%') {
            kept += '%';
            kept += hex[c >> 4];
            kept += hex[c & 15];
        } else {
            kept += ch;
        }
    }
    return ical::escapeText(kept) + "@zelvo";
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

void appendEvent(std::string& out, const DueTask& task, const std::string& stamp) {
    const CivilDate end = nextDay(task.due);
    if (end.year > 9999) {
        return;  // no four-digit year to write the end in
    }
    out += "BEGIN:VEVENT\r\n";
    ical::appendFolded(out, "UID:" + uidOf(task.id));
    out += "DTSTAMP:" + stamp + "\r\n";
    out += "DTSTART;VALUE=DATE:" + dateValue(task.due) + "\r\n";
    out += "DTEND;VALUE=DATE:" + dateValue(end) + "\r\n";
    ical::appendFolded(out, "SUMMARY:" + ical::escapeText(task.title));
    std::string categories;
    for (const std::string& tag : task.tags) {
        std::string escaped = ical::escapeText(tag);
        if (escaped.empty()) {
            continue;
        }
        categories += categories.empty() ? "CATEGORIES:" : ",";
        categories += escaped;
    }
    if (!categories.empty()) {
        ical::appendFolded(out, categories);
    }
    if (const int priority = icalPriority(task.pri); priority != 0) {
        out += "PRIORITY:" + std::to_string(priority) + "\r\n";
    }
    // A rule the board did not write could mean anything to a calendar, or break its line.
    if (isBoardRepeatRule(task.repeat)) {
        out += "RRULE:" + task.repeat + "\r\n";
    }
    out += "END:VEVENT\r\n";
}

}  // namespace

std::string buildCalendar(std::string_view tasksText, std::time_t now) {
    const std::string stamp = utcStamp(now);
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
    for (const DueTask& task : dueTasks(tasksText)) {
        appendEvent(out, task, stamp);
    }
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
        if (request.method != "GET" && request.method != "HEAD") {
            reply.set("Allow", "GET, HEAD");
            http::sendError(reply, 405, "405 method not allowed");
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
        reply.setBody(buildCalendar(doc.tasks(), std::time(nullptr)));
        return std::make_unique<http::SimpleExchange>(std::move(reply));
    };
}

}  // namespace zelvo
