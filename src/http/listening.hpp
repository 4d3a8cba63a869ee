// Opening a listening TCP socket, the same steps for both listeners: the socket, the address
// taken again at once after a restart, the bind, the listen, and the port it got.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvo::http {

struct Listening {
    std::string_view failedAt;  // the step that failed, as the console names it; empty: listening
    boost::system::error_code error;
    std::uint16_t port = 0;  // as bound
    bool ok() const { return failedAt.empty(); }
};

// Opens `acceptor` on `endpoint` and listens. `v6Only`, when given, is set on an IPv6 socket
// before the bind. A failed step leaves the acceptor to be closed by its owner.
Listening openListening(boost::asio::ip::tcp::acceptor& acceptor,
                        const boost::asio::ip::tcp::endpoint& endpoint,
                        std::optional<bool> v6Only = std::nullopt);

}  // namespace zelvo::http
