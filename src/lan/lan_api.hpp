// The routes of the board on the network. On loopback: GET and PUT "/api/lan" (the switch and the
// status), POST "/api/lan/pair" (a new code and its QR code) and DELETE "/api/lan/devices/ID". On
// the network: GET "/pair" (the pairing page) and POST "/pair" (a code and a name for a device
// cookie).
#pragma once

#include "http/routing.hpp"
#include "lan/service.hpp"

namespace zelvo::lan {

// Registers the routes on `router`.
void addRoutes(http::Router& router, Service& service);

}  // namespace zelvo::lan
