// What a request from the network may do. Without a paired device's cookie: the pairing page,
// its POST and the icons, nothing else. With one: the board as on the desktop, except the routes
// that manage the network itself, which answer only on loopback. Every write must come from the
// listener's own https origin.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/routing.hpp"

namespace zelvo::lan {

inline constexpr std::string_view deviceCookieName = "zelvo_device";

// The value of the zelvo_device cookie in a Cookie header, or nullopt.
std::optional<std::string_view> deviceCookie(std::string_view cookieHeader);

// Whether the path is one that only the loopback board may use.
bool loopbackOnly(std::string_view path);

// The refusal for a network request, or nullopt to let it through to its route. `known` tells
// whether a device token belongs to a paired device (and notes the sighting).
std::optional<http::Reply> admitFromNetwork(const http::Request& request,
                                            const std::function<bool(std::string_view)>& known);

}  // namespace zelvo::lan
