// What the process takes from its environment, read once at start-up and handed down: nothing
// below app/ reads an environment variable. Two switches exist for the tests and benchmarks
// only and change nothing for a user who does not set them.
#pragma once

#include <optional>
#include <string>

namespace zelvo {

struct Settings {
    // The data file's default path, from XDG_CONFIG_HOME or HOME.
    std::string defaultData;
    // The user's zelvo configuration directory (the default data file's), where the network
    // listener's key is kept; empty when no absolute one is known.
    std::string configDir;
    // Where the reminder keeps its state, from XDG_STATE_HOME or HOME; nullopt when neither
    // names an absolute directory.
    std::optional<std::string> stateDir;
    // ZELVO_NO_HISTORY set and not empty: saves are measured without the history (benchmarks).
    bool history = true;
    // ZELVO_TEST_TIME_SCALE: every HTTP connection limit times this factor (0.1: a tenth), so
    // that tests need not wait the limits out. Anything but a number in (0, 1000] is 1.
    double timeScale = 1;
};

// `getenv` is the environment's lookup (std::getenv for the process); nullptr means unset.
Settings readSettings(const char* (*getenv)(const char*));
Settings settingsFromEnvironment();

}  // namespace zelvo
