#include "sys/socket_unit.hpp"

#include <charconv>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "sys/child_process.hpp"
#include "sys/paths.hpp"

namespace zelvo {

namespace {

// The value of `key` in "KEY=VALUE" lines, first occurrence.
std::optional<std::string_view> lineValue(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// "127.0.0.1:PORT (Stream)" as systemctl lists a socket unit's listener.
std::optional<std::uint16_t> loopbackStreamPort(std::string_view listen) {
    constexpr std::string_view host = "127.0.0.1:";
    constexpr std::string_view kind = " (Stream)";
    if (!listen.starts_with(host) || !listen.ends_with(kind)) {
        return std::nullopt;
    }
    const std::string_view digits =
        listen.substr(host.size(), listen.size() - host.size() - kind.size());
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value == 0 ||
        value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The value of `key` in show-environment's output, or nullptr when unset or empty.
const char* plainValue(std::string_view environment, std::string_view key, std::string& storage) {
    const auto value = lineValue(environment, key);
    if (!value || value->empty()) {
        return nullptr;
    }
    storage = std::string(*value);
    return storage.c_str();
}

}  // namespace

std::optional<std::uint16_t> socketUnitPort(std::string_view show) {
    if (lineValue(show, "ActiveState") != "active") {
        return std::nullopt;
    }
    // A unit may list several listeners, one "Listen=" line each.
    for (std::string_view rest = show; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (line.starts_with("Listen=")) {
            if (const auto port = loopbackStreamPort(line.substr(7))) {
                return port;
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<std::string> managerDataPath(std::string_view environment) {
    std::string xdgStorage;
    std::string homeStorage;
    const char* xdg = plainValue(environment, "XDG_CONFIG_HOME", xdgStorage);
    const char* home = plainValue(environment, "HOME", homeStorage);
    // systemctl quotes values with special characters; those are not unquoted here but compared
    // as unknown.
    for (const char* value : {xdg, home}) {
        if (value != nullptr && (value[0] == '\'' || value[0] == '"' || value[0] == '$')) {
            return std::nullopt;
        }
    }
    std::string path = defaultDataPath(xdg, home);
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    return path;
}

namespace {

// Standard output of `systemctl ARGS`, or nullopt when it cannot be started, fails, or has not
// finished within `timeout`.
std::optional<std::string> runSystemctl(const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout) {
    Output output = runForOutput("systemctl", args, timeout);
    if (!output.error.empty()) {
        return std::nullopt;
    }
    return std::move(output.text);
}

}  // namespace

std::optional<std::string> socketUnitBoard(const std::string& dataPath,
                                           const std::string& defaultData, std::int64_t port) {
    constexpr std::chrono::milliseconds timeout(1500);
    // A -data other than the default names another board: systemctl need not even be asked.
    if (port < 0 || port > 65535 || dataPath != defaultData) {
        return std::nullopt;
    }
    const auto show = runSystemctl(
        {"--user", "show", "zelvo.socket", "--property=ActiveState", "--property=Listen"}, timeout);
    const auto unitPort = show ? socketUnitPort(*show) : std::nullopt;
    if (!unitPort || (port != 0 && port != *unitPort)) {
        return std::nullopt;
    }
    const auto environment = runSystemctl({"--user", "show-environment"}, timeout);
    if (!environment || managerDataPath(*environment) != dataPath) {
        return std::nullopt;
    }
    return "127.0.0.1:" + std::to_string(*unitPort);
}

}  // namespace zelvo
