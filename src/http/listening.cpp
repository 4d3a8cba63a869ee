/*
 * Takes an acceptor from closed to listening through one chain of system calls, stopping at the
 * first error and naming its step beside the error code.
 */
#include "http/listening.hpp"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

namespace zelvo::http {

using boost::asio::ip::tcp;

Listening openListening(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                        std::optional<bool> v6Only) {
    Listening out;
    // Each step name is a string literal, so the view kept in failedAt outlives this call.
    auto fail = [&out](std::string_view step) {
        out.failedAt = step;
        return out;
    };
    acceptor.open(endpoint.protocol(), out.error);
    if (out.error) {
        return fail("socket");
    }
    if (v6Only && endpoint.protocol() == tcp::v6()) {
        acceptor.set_option(boost::asio::ip::v6_only(*v6Only), out.error);
        if (out.error) {
            return fail("setsockopt");
        }
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), out.error);
    if (out.error) {
        return fail("setsockopt");
    }
    acceptor.bind(endpoint, out.error);
    if (out.error) {
        return fail("bind");
    }
    acceptor.listen(boost::asio::socket_base::max_listen_connections, out.error);
    if (out.error) {
        return fail("listen");
    }
    // An endpoint with port 0 gets its number only at bind, so the port is read back from the
    // socket.
    out.port = acceptor.local_endpoint(out.error).port();
    if (out.error) {
        return fail("getsockname");
    }
    return out;
}

}  // namespace zelvo::http
