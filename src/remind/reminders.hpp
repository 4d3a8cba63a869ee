// `zelvo remind`: one desktop notification about the tasks that are due today or earlier, at
// most once a day for each data file unless more have come due since. It reads the data file
// and never writes it; its own small state lives under $XDG_STATE_HOME/zelvo/.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/task_records.hpp"

namespace zelvo {

// The open tasks due by `today`, the most overdue first (list order among equal dates).
struct DueNow {
    int dueToday = 0;
    int overdue = 0;
    std::vector<DueTask> tasks;
    int count() const { return dueToday + overdue; }
};
DueNow dueNow(std::string_view tasksText, CivilDate today);

// The notification's texts. The body lists the first five titles, one a line, the overdue ones
// with their days late, then how many more there are. With `markup` (a server that renders
// body markup) the body's text is escaped for it.
struct ReminderText {
    std::string summary;
    std::string body;
};
ReminderText reminderText(const DueNow& due, CivilDate today, bool markup);

// What the last notification (or a later run that saw fewer due tasks) left for the day.
struct RemindState {
    CivilDate day;
    int count = 0;
    bool operator==(const RemindState&) const = default;
};
std::optional<RemindState> parseRemindState(std::string_view text);
std::string formatRemindState(const RemindState& state);

// Whether to notify now: nothing shown yet today, or more tasks due than when last seen today.
bool remindNow(const std::optional<RemindState>& last, CivilDate today, int count);

// The state file's name for a data file: "remind-" and a hash of its resolved path.
std::string remindStateName(std::string_view resolvedPath);

// $XDG_STATE_HOME/zelvo, or ~/.local/state/zelvo; nullopt when neither names an absolute path.
std::optional<std::string> remindStateDir(const char* xdgStateHome, const char* home);

// The whole command for the data path as given on the command line. Returns the exit status:
// 0 when all went as well as it could (nothing due, no bus, no notification server, a
// notification shown), 1 for a data file that cannot be read as a board or a bad data path.
// What the command takes from its environment, read once at start-up: the default data path
// (to recognise the socket unit's board) and the state directory (nullopt: none can be named).
struct RemindSettings {
    std::string defaultData;
    std::optional<std::string> stateDir;
};
int runRemind(const std::string& dataOption, const RemindSettings& settings);

}  // namespace zelvo
