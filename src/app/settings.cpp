/*
 * Builds the process's one Settings value from environment variables through a lookup passed in,
 * so the same reading also runs on a substitute for std::getenv.
 */
#include "app/settings.hpp"

#include <cstdlib>

#include "remind/reminders.hpp"
#include "sys/paths.hpp"

namespace zelvo {

namespace {

double timeScaleOf(const char* text) {
    if (text == nullptr) {
        return 1;
    }
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    // Written as `!(scale > 0)` because NaN fails every comparison, so `scale <= 0` would let it
    // through. Trailing text such as "0.1x" stops at `*end`.
    if (end == text || *end != '\0' || !(scale > 0) || scale > 1000) {
        return 1;
    }
    return scale;
}

}  // namespace

Settings readSettings(const char* (*getenv)(const char*)) {
    Settings settings;
    settings.defaultData = defaultDataPath(getenv("XDG_CONFIG_HOME"), getenv("HOME"));
    if (settings.defaultData.starts_with('/')) {
        settings.configDir = directoryOf(settings.defaultData);
    }
    settings.stateDir = remindStateDir(getenv("XDG_STATE_HOME"), getenv("HOME"));
    const char* noHistory = getenv("ZELVO_NO_HISTORY");
    settings.history = noHistory == nullptr || *noHistory == '\0';
    settings.timeScale = timeScaleOf(getenv("ZELVO_TEST_TIME_SCALE"));
    return settings;
}

Settings settingsFromEnvironment() {
    return readSettings([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace zelvo
