/*
 * Works out which tasks are due, decides whether that is news since the last look, shows one
 * desktop notification and opens the board when the user clicks it. runRemind drives the rest in a
 * fixed order: read the data file, count due tasks for one fixed `today`, compare with the saved
 * day and count, notify, save, then wait for the click. The saved state is a small text file named
 * by a hash of the data file's path, so each data file is remembered separately. State is written
 * after a successful notification and before the wait, so failures are retried by a later run.
 */
#include "remind/reminders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "json/json.hpp"
#include "remind/notify_bus.hpp"
#include "storage/ownership.hpp"
#include "sys/child_process.hpp"
#include "sys/descriptor.hpp"
#include "sys/files.hpp"
#include "sys/launch.hpp"
#include "sys/paths.hpp"
#include "sys/socket_unit.hpp"
#include "sys/wall_clock.hpp"

namespace zelvo {

namespace {

constexpr std::size_t bodyTitles = 5;
// How long the process stays alive after notifying, waiting for a click; when it runs out,
// runRemind still ends with status 0.
constexpr auto waitLimit = std::chrono::minutes(10);

// A title on one line of the body: line breaks, tabs and other control characters become spaces.
std::string oneLine(std::string_view title) {
    std::string out;
    out.reserve(title.size());
    for (const char c : title) {
        // Without the cast, a signed char holding a UTF-8 byte such as 0xED would be negative,
        // hence below 0x20, and Korean titles would turn into spaces.
        const auto b = static_cast<unsigned char>(c);
        out += b < 0x20 || b == 0x7F ? ' ' : c;
    }
    return out;
}

// Notification servers that take body markup read a small subset of XML.
std::string escapeMarkup(std::string_view text) {
    // Works in one pass over the input, so an ampersand it has just emitted is not escaped again:
    // "a<b & c" becomes "a&lt;b &amp; c". Quotes stay as they are because the text goes into
    // element content, not into an attribute.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string dateText(CivilDate date) {
    // The zero padding matters: parseRemindState expects the date to fill exactly the first ten
    // characters, with the space at index 10.
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02d", date.year, date.month, date.day);
    return text.data();
}

}  // namespace

DueNow dueNow(std::string_view tasksText, CivilDate today) {
    DueNow out;
    for (DueTask& task : dueTasks(tasksText)) {
        if (task.due > today) {
            continue;
        }
        // Each kept task raises exactly one of the two counters, so count() equals tasks.size().
        ++(task.due == today ? out.dueToday : out.overdue);
        out.tasks.push_back(std::move(task));
    }
    std::stable_sort(out.tasks.begin(), out.tasks.end(),
                     [](const DueTask& a, const DueTask& b) { return a.due < b.due; });
    return out;
}

ReminderText reminderText(const DueNow& due, CivilDate today, bool markup) {
    ReminderText out;
    out.summary = "zelvo: ";
    // Two due today and three overdue give "zelvo: 오늘 마감 2개 · 지난 마감 3개"; the separator appears
    // when both parts do. With nothing due the summary would end after the prefix, but runRemind
    // returns before that because remindNow refuses a count of zero.
    if (due.dueToday > 0) {
        out.summary += "오늘 마감 " + std::to_string(due.dueToday) + "개";
        if (due.overdue > 0) {
            out.summary += " · ";
        }
    }
    if (due.overdue > 0) {
        out.summary += "지난 마감 " + std::to_string(due.overdue) + "개";
    }
    std::string body;
    const std::size_t shown = std::min(due.tasks.size(), bodyTitles);
    for (std::size_t i = 0; i < shown; ++i) {
        const DueTask& task = due.tasks[i];
        if (!body.empty()) {
            body += '\n';
        }
        body += oneLine(task.title);
        if (const int late = daysBetween(task.due, today); late > 0) {
            body += " (" + std::to_string(late) + "일 지남)";
        }
    }
    // With seven tasks, five titles are listed and the last line reads "외 2개".
    if (due.tasks.size() > shown) {
        body += "\n외 " + std::to_string(due.tasks.size() - shown) + "개";
    }
    // Escaping comes last, over the finished body, so titles are escaped exactly once and the line
    // breaks between them survive.
    out.body = markup ? escapeMarkup(body) : body;
    return out;
}

std::optional<RemindState> parseRemindState(std::string_view text) {
    // "YYYY-MM-DD COUNT\n"
    if (text.size() < 13 || text[10] != ' ' || !text.ends_with('\n')) {
        return std::nullopt;
    }
    const auto day = parseCivilDate(text.substr(0, 10));
    // The fixed part takes 12 characters: ten for the date, one space and the final newline.
    // "2024-05-01 3\n" has 13, which leaves one digit starting at index 11.
    const std::string_view digits = text.substr(11, text.size() - 12);
    // Nine digits at most keep the number within int, so atoi cannot overflow; the character check
    // also rules out signs and blanks. A rejected text counts as no state, so due tasks are
    // announced again.
    if (!day || digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return RemindState{*day, std::atoi(std::string(digits).c_str())};
}

std::string formatRemindState(const RemindState& state) {
    return dateText(state.day) + " " + std::to_string(state.count) + "\n";
}

bool remindNow(const std::optional<RemindState>& last, CivilDate today, int count) {
    if (count == 0) {
        return false;
    }
    // With 3 saved for today, a count of 3 stays quiet and 4 notifies. Any other saved day counts
    // as old, even a later one left behind after the clock was set back.
    return !last || last->day != today || count > last->count;
}

std::string remindStateName(std::string_view resolvedPath) {
    // FNV-1a, 64 bits: stable across builds and machines, unlike std::hash.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : resolvedPath) {
        // Whether char is signed differs between machines; the cast stops sign extension from
        // changing the hash of non-ASCII paths.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    std::array<char, 32> text{};
    // Sixteen padded digits give a name of constant length, 23 characters, which fits the buffer.
    // Changing the hash or the format would orphan existing state files.
    std::snprintf(text.data(), text.size(), "remind-%016llx",
                  static_cast<unsigned long long>(hash));
    return text.data();
}

std::optional<std::string> remindStateDir(const char* xdgStateHome, const char* home) {
    // A relative XDG_STATE_HOME is ignored, as desktops do.
    if (xdgStateHome != nullptr && xdgStateHome[0] == '/') {
        return cleanPath(std::string(xdgStateHome) + "/zelvo");
    }
    if (home != nullptr && home[0] == '/') {
        return cleanPath(std::string(home) + "/.local/state/zelvo");
    }
    return std::nullopt;
}

namespace {

void printLine(const std::string& line) {
    const std::string text = "zelvo: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Replaces the state file whole and durably: the state is the user's alone, and so is each
// missing level of its directory.
std::optional<std::string> writeState(const std::string& dir, const std::string& name,
                                      const RemindState& state) {
    // The directory must exist first, because the temporary file is placed beside its target.
    if (auto error = sys::makeDirectories(dir, 0700)) {
        return error->message;
    }
    const std::string path = dir + "/" + name;
    const sys::Replaced written =
        sys::replaceFile(path, path + ".tmp", formatRemindState(state), {0600, false});
    if (written.error) {
        return written.error->message;
    }
    return std::nullopt;
}

CivilDate localToday() {
    const std::tm local = sys::localNow();
    // std::tm counts years from 1900 and months from 0, so 124, 4, 1 becomes 2024-05-01.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Opens the board for this data file: the socket unit's when it serves this board, else the one
// that a running zelvo serves, else a zelvo started for it (which opens the browser itself). The
// notification server's activation token goes along to the browser. Returns what kept the board
// from being opened, as far as this process can know it.
std::optional<std::string> openBoard(const std::string& dataPath, const std::string& filePath,
                                     const std::string& defaultData,
                                     const std::string& activationToken) {
    // Set before anything is launched, since child processes inherit the environment as it stands
    // when they start.
    if (!activationToken.empty()) {
        ::setenv("XDG_ACTIVATION_TOKEN", activationToken.c_str(), 1);
    }
    if (const auto address = socketUnitBoard(dataPath, defaultData, 0)) {
        return openBrowser("http://" + *address + "/");
    }
    // Asked here rather than by the started zelvo, whose console goes nowhere: an owner that does
    // not answer is said in this run's output, which the journal keeps.
    Ownership::Claim claim = Ownership::claim(filePath, dataPath);
    if (claim.error) {
        return claim.error;
    }
    if (claim.ownerLine) {
        return openBrowser(claim.ownerUrl);
    }
    claim.owner.reset();  // free for the zelvo started next
    std::array<char, 4096> self{};
    // readlink does not terminate its result, so the string is built from the returned length. If
    // the link cannot be read, the bare program name is used instead.
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    const std::string program =
        n > 0 ? std::string(self.data(), static_cast<std::size_t>(n)) : std::string("zelvo");
    if (Started started = startDetached(program, {"-data", dataPath}); !started.error.empty()) {
        return started.error;
    }
    return std::nullopt;
}

}  // namespace

int runRemind(const std::string& dataOption, const RemindSettings& settings) {
    std::string error;
    const std::optional<std::string> shownPath = absoluteDataPath(dataOption, error);
    if (!shownPath) {
        printLine(error);
        return 1;
    }
    const std::string filePath = resolveDataPath(*shownPath);
    const sys::FileRead file = sys::readWholeFile(filePath);
    if (!file.data && !file.missing()) {
        printLine("cannot read the data file " + *shownPath + ": " + file.error->message);
        return 1;
    }
    // A missing data file is not an error: it goes on with the same "null" text as a document that
    // has no tasks.
    std::string tasks = "null";
    if (file.data) {
        auto document = json::readDocument(*file.data);
        if (!document) {
            printLine("the data file " + *shownPath +
                      " is not a board (not a JSON document); no reminder");
            return 1;
        }
        if (document->tasks) {
            tasks = std::move(*document->tasks);
        }
    }

    // Read once, so the counts, the texts and the saved state agree on the day even if midnight
    // passes during the run.
    const CivilDate today = localToday();
    const DueNow due = dueNow(tasks, today);
    const std::optional<std::string>& stateDir = settings.stateDir;
    const std::string stateName = remindStateName(filePath);
    std::optional<RemindState> last;
    if (stateDir) {
        if (const sys::FileRead state = sys::readWholeFile(*stateDir + "/" + stateName);
            state.data) {
            last = parseRemindState(*state.data);
        }
    }
    const RemindState now{today, due.count()};
    if (!remindNow(last, today, due.count())) {
        // Fewer due than at the last look today: a later rise is news again.
        if (stateDir && last && last->day == today && due.count() < last->count) {
            writeState(*stateDir, stateName, now);
        }
        return 0;
    }

    auto opened = NotificationBus::connect();
    std::vector<std::string> capabilities;
    // Carries the first failure through connecting, asking for capabilities and notifying. Each
    // later step is skipped once it is set, so `opened.bus` is not touched after a failed
    // connection.
    std::optional<NotificationBus::Error> failure = opened.error;
    if (!failure) {
        failure = opened.bus->capabilities(capabilities);
    }
    const bool markup =
        std::find(capabilities.begin(), capabilities.end(), "body-markup") != capabilities.end();
    const ReminderText text = reminderText(due, today, markup);
    std::uint32_t id = 0;
    if (!failure) {
        failure = opened.bus->notify(
            {"zelvo", "zelvo", text.summary, text.body, "zelvo", {{"default", "보드 열기"}}, -1},
            id);
    }
    if (failure) {
        printLine(std::string(failure->fault == NotificationBus::Fault::Bus
                                  ? "no reminder shown: no session bus ("
                                  : "no reminder shown: no notification server on the session "
                                    "bus (") +
                  failure->text + ")");
        // Returning before the state is written lets the next run try again.
        return 0;
    }
    if (!stateDir) {
        printLine("no reminder state kept: neither XDG_STATE_HOME nor HOME is an absolute path");
    } else if (const auto stateError = writeState(*stateDir, stateName, now)) {
        printLine("no reminder state kept: " + *stateError);
    }
    // The key must match the action offered in notify(). Outcomes other than a click end the
    // command normally.
    if (opened.bus->waitFor(id, "default", waitLimit) == NotificationBus::Outcome::Invoked) {
        if (const auto failure = openBoard(*shownPath, filePath, settings.defaultData,
                                           opened.bus->activationToken())) {
            printLine("the board was not opened: " + *failure);
            return 1;
        }
    }
    return 0;
}

}  // namespace zelvo
