#include "app/add_command.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/flags.hpp"
#include "document/quick_add.hpp"
#include "history/ancestor.hpp"
#include "history/history.hpp"
#include "http/client.hpp"
#include "json/json.hpp"
#include "storage/ownership.hpp"
#include "storage/store.hpp"
#include "sys/files.hpp"
#include "sys/interrupted.hpp"
#include "sys/paths.hpp"
#include "sys/wall_clock.hpp"
#include "text/quote.hpp"

namespace zelvo {

namespace {

// A save that meets a newer board tries again on that board, this many times in all.
constexpr int saveTries = 5;
// For each exchange with the owner: it answers a poll in milliseconds.
constexpr std::chrono::milliseconds ownerLimit{10'000};

void writeAll(int fd, std::string_view text) {
    static_cast<void>(sys::writeAll(fd, text, "the console"));
}

int fail(const std::string& message) {
    writeAll(STDERR_FILENO, "zelvo: " + message + "\n");
    return 1;
}

DayNumber localToday() {
    const std::tm local = sys::localNow();
    return dayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// A random (version 4) UUID, as the page's crypto.randomUUID makes its ids.
std::optional<std::string> newId() {
    std::array<unsigned char, 16> b{};
    std::size_t got = 0;
    while (got < b.size()) {
        const ssize_t n =
            sys::retryOnInterrupt([&] { return getrandom(b.data() + got, b.size() - got, 0); });
        if (n < 0) {
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id += '-';
        }
        id += hex[b[i] >> 4];
        id += hex[b[i] & 0x0F];
    }
    return id;
}

// The current time as the page's Date.toISOString writes it: 2026-01-04T09:30:00.000Z.
std::string isoNow() {
    const std::int64_t ms = wallNowNs() / 1'000'000;
    const std::tm utc = sys::utcTime(static_cast<std::time_t>(ms / 1000));
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms % 1000));
    return std::string(buf, n) + millis;
}

// The new task's record, with the members in the order the page writes them.
std::string taskJson(const document::QuickAdd& p, const std::string& id,
                     const std::string& createdAt) {
    std::string out = "{\"id\":";
    json::appendString(out, id);
    out += ",\"title\":";
    json::appendString(out, p.title);
    out += ",\"status\":\"todo\",\"pri\":" + std::to_string(p.pri) + ",\"due\":";
    json::appendString(out, p.due);
    out += ",\"tags\":[";
    for (std::size_t i = 0; i < p.tags.size(); ++i) {
        out += i == 0 ? "" : ",";
        json::appendString(out, p.tags[i]);
    }
    out += "],\"subtasks\":[],\"createdAt\":";
    json::appendString(out, createdAt);
    out += ",\"doneAt\":null";
    if (p.repeat) {
        out += ",\"repeat\":";
        json::appendString(out, *p.repeat);
    }
    out += "}";
    return out;
}

// The compact tasks list with `task` in front; nullopt when the board's tasks are no list.
std::optional<std::string> withTaskFirst(std::string_view compactTasks, std::string_view task) {
    if (compactTasks.size() < 2 || compactTasks.front() != '[' || compactTasks.back() != ']') {
        return std::nullopt;
    }
    std::string out = "[";
    out += task;
    if (compactTasks != "[]") {
        out += ",";
        out += compactTasks.substr(1);
    } else {
        out += "]";
    }
    return out;
}

// A text for the console: as it is when every character prints, else quoted with escapes.
std::string shown(const std::string& s) {
    for (std::string_view rest = s; !rest.empty();) {
        const auto one = text::decodeUtf8(rest);
        if (!one || !text::isPrintable(one->first)) {
            return text::quoteValue(s);
        }
        rest.remove_prefix(one->second);
    }
    return s;
}

// "추가됨: 보고서 쓰기 · #업무 · 마감 01/04 (D-4)", with the pieces the task has.
std::string addedLine(const document::QuickAdd& p, DayNumber today) {
    static constexpr std::string_view priNames[] = {"없음", "낮음", "중간", "높음"};
    std::string line = "추가됨: " + shown(p.title);
    if (!p.tags.empty()) {
        line += " ·";
        for (const std::string& tag : p.tags) {
            line += " #" + shown(tag);
        }
    }
    if (p.pri > 0) {
        line += " · 우선순위 " + std::string(priNames[p.pri]);
    }
    if (!p.due.empty()) {
        line += " · 마감 " + document::dueLabel(p.due, today);
    }
    if (p.repeat) {
        line += " · ↻ " + p.repeatName;
    }
    return line + "\n";
}

struct Board {
    std::int64_t rev = 0;
    std::string tasks;  // compact
};

std::optional<Board> boardOf(std::string_view body) {
    auto doc = json::readDocument(body);
    if (!doc || !doc->tasks) {
        return std::nullopt;
    }
    return Board{doc->rev, std::move(*doc->tasks)};
}

std::string refusal(const http::ClientReply& reply) {
    constexpr std::size_t shownBytes = 300;
    return "the zelvo that owns the data file refused the task (" + std::to_string(reply.status) +
           "): " + shown(reply.body.substr(0, shownBytes)) + "; nothing was added";
}

// Saves through the owner's tasks API: the board as a tab reads it, then a PUT naming its
// revision; a 409 carries the newer board, on which the next try is made.
std::optional<std::string> addThroughOwner(std::uint16_t port, const std::string& task) {
    std::string error;
    auto reply = http::loopbackRequest(port, "GET", "/api/tasks", {}, ownerLimit, error);
    if (!reply) {
        return "the zelvo that owns the data file does not answer: " + error;
    }
    if (reply->status != 200) {
        return refusal(*reply);
    }
    for (int attempt = 0; attempt < saveTries; ++attempt) {
        const auto board = boardOf(reply->body);
        if (!board) {
            return "the zelvo that owns the data file sent no board; nothing was added";
        }
        const auto tasks = withTaskFirst(board->tasks, task);
        if (!tasks) {
            return "the board's tasks are not a list; nothing was added";
        }
        const std::string body =
            "{\"rev\":" + std::to_string(board->rev) + ",\"tasks\":" + *tasks + "}";
        reply = http::loopbackRequest(port, "PUT", "/api/tasks", body, ownerLimit, error);
        if (!reply) {
            // The save may have been taken before the answer was lost: say so rather than guess.
            return "the zelvo that owns the data file did not answer the save (" + error +
                   "); look at the board before adding the task again";
        }
        if (reply->status == 200) {
            return std::nullopt;
        }
        if (reply->status != 409) {
            return refusal(*reply);
        }
    }
    return "the board kept changing while the task was being added; nothing was added";
}

// Whether the data file can be read as a board, before the store is opened: the store would
// move a corrupt file aside and start empty, and this command must leave such a file alone.
// A missing file is an empty board.
std::optional<std::string> checkDataFile(const std::string& filePath,
                                         const std::string& shownPath) {
    const sys::FileRead read = sys::readWholeFile(filePath);
    if (read.missing()) {
        return std::nullopt;
    }
    if (!read.data) {
        return "cannot read the data file " + shownPath + " (" + read.error->message +
               "); nothing was added";
    }
    const std::string& data = *read.data;
    const auto board = boardOf(data);
    if (!board) {
        return "the data file " + shownPath +
               " cannot be read as a board; it was left as it is and nothing was added";
    }
    if (!withTaskFirst(board->tasks, "{}")) {
        return "the data file " + shownPath +
               " holds no task list; it was left as it is and nothing was added";
    }
    return std::nullopt;
}

// Saves the data file itself, as a serving start would open and save it: the store with its
// backup, the history beside it (recorded before the command lets go of the file), conflict
// copies merged.
std::optional<std::string> addToFile(const std::string& filePath, const std::string& shownPath,
                                     const std::string& task, bool withHistory) {
    if (auto problem = checkDataFile(filePath, shownPath)) {
        return problem;
    }
    Store::Opened opened = Store::newStore(filePath);
    if (!opened.store) {
        return opened.error.value_or("cannot open the data file");
    }
    if (opened.error) {
        // The file changed between the look and the opening, into something that is no board.
        return *opened.error + "; nothing was added";
    }
    Store& store = *opened.store;
    std::unique_ptr<History> history;
    if (withHistory) {
        const Store::Snapshot found = store.get();
        history = History::open(filePath + ".history", filePath, found.rev, found.body, {});
        History* h = history.get();
        store.onNewVersion([h](const Store::Snapshot& doc) { h->record(doc.rev, doc.body); });
        store.lookUpHistoryWith([h](const conflicts::Board& copy, const std::string& currentBody) {
            return conflicts::lookUp(*h, copy, currentBody);
        });
    }
    store.mergeConflictCopies();

    std::optional<std::string> problem =
        "the board kept changing while the task was being added; nothing was added";
    for (int attempt = 0; attempt < saveTries; ++attempt) {
        const Store::Snapshot current = store.get();
        const auto tasks = withTaskFirst(current.tasks(), task);
        if (!tasks) {
            problem = "the board's tasks are not a list; nothing was added";
            break;
        }
        const Store::PutResult result = store.putCompact(current.rev, *tasks);
        if (result.error) {
            problem = "cannot save the data file: " + *result.error;
            break;
        }
        if (result.accepted) {
            problem.reset();
            break;
        }
    }
    if (history) {
        history->waitIdle();
    }
    return problem;
}

std::optional<std::uint16_t> portOfUrl(const std::string& url) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (url.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    unsigned port = 0;
    std::size_t i = prefix.size();
    for (; i < url.size() && url[i] >= '0' && url[i] <= '9' && port <= 65535; ++i) {
        port = port * 10 + static_cast<unsigned>(url[i] - '0');
    }
    if (port == 0 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

}  // namespace

int runAdd(const std::string& data, const std::vector<std::string>& words,
           const AddContext& context) {
    std::string line;
    for (const std::string& word : words) {
        line += (line.empty() ? "" : " ") + word;
    }
    const std::string usage = addUsageText(context.program, context.defaultData);
    for (std::string_view rest = line; !rest.empty();) {
        const auto one = text::decodeUtf8(rest);
        if (!one) {
            writeAll(STDERR_FILENO, "the task's text is not valid UTF-8\n" + usage);
            return 2;
        }
        rest.remove_prefix(one->second);
    }
    const DayNumber today = localToday();
    const document::QuickAdd parsed = document::parseQuickAdd(line, today);
    if (parsed.title.empty()) {
        writeAll(STDERR_FILENO, "제목이 필요해요 — 할 일 이름을 함께 적어 주세요\n" + usage);
        return 2;
    }
    const auto id = newId();
    if (!id) {
        return fail("secure random source unavailable");
    }
    const std::string task = taskJson(parsed, *id, isoNow());

    std::string error;
    const std::optional<std::string> shownPath = absoluteDataPath(data, error);
    if (!shownPath) {
        return fail(error);
    }
    const std::string filePath = resolveDataPath(*shownPath);

    Ownership::Claim claim = Ownership::claim(filePath, *shownPath);
    if (claim.error) {
        return fail(*claim.error);
    }
    std::optional<std::string> problem;
    if (claim.owner) {
        // Held until the save and its history are done, so that no zelvo starts on the file
        // in between; a start that comes meanwhile waits for it.
        problem = addToFile(filePath, *shownPath, task, context.history);
        claim.owner.reset();
    } else if (const auto port = portOfUrl(claim.ownerUrl)) {
        problem = addThroughOwner(*port, task);
    } else {
        problem = "the zelvo that owns the data file gave no address: " + claim.ownerUrl;
    }
    if (problem) {
        return fail(*problem);
    }
    writeAll(STDOUT_FILENO, addedLine(parsed, today));
    return 0;
}

}  // namespace zelvo
