// A small blocking HTTP/1.1 client for the board that another zelvo serves on the loopback
// address: what a command that changes the board uses instead of writing the owner's file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::http {

struct ClientReply {
    unsigned status = 0;
    std::string body;
};

// One request to 127.0.0.1:port on a connection of its own, closed after the reply. nullopt and
// `error` set when the connection cannot be made, or the exchange takes longer than `limit`
// or is cut short.
std::optional<ClientReply> loopbackRequest(std::uint16_t port, std::string_view method,
                                           std::string_view target, std::string_view body,
                                           std::chrono::milliseconds limit, std::string& error);

}  // namespace zelvo::http
