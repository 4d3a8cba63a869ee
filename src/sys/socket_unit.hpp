// The user's zelvo.socket unit seen from a plain start: when that unit already listens for the
// board this start would serve, the start opens that board at its fixed address instead of
// serving a second one on a port of its own. systemctl is asked directly, without a shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

// The listening port from `systemctl --user show zelvo.socket -p ActiveState -p Listen`: set
// when the unit is active and one of its listeners is a stream socket on 127.0.0.1.
std::optional<std::uint16_t> socketUnitPort(std::string_view show);

// The default data path of the user manager's services, from `systemctl --user show-environment`;
// nullopt when that environment names no absolute configuration directory.
std::optional<std::string> managerDataPath(std::string_view environment);

// "127.0.0.1:PORT" of the socket unit's board when it is the board this start asks for: the
// default data file (`dataPath`, absolute, equal to `defaultData`), which must also be the user
// manager's default, and a port that is 0 (any) or the unit's own.
std::optional<std::string> socketUnitBoard(const std::string& dataPath,
                                           const std::string& defaultData, std::int64_t port);

}  // namespace zelvo
