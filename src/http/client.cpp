// The second translation unit with Beast: its parser reads the owner's replies (chunked or not)
// by the same rules as the server reads requests.
#include "http/client.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zelvo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// A board may be bigger than a page may send (8 MiB): the file can be written by other programs.
constexpr std::uint64_t replyBodyLimit = std::uint64_t{1} << 30;

}  // namespace

std::optional<ClientReply> loopbackRequest(std::uint16_t port, std::string_view method,
                                           std::string_view target, std::string_view body,
                                           std::chrono::milliseconds limit, std::string& error) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);

    bhttp::request<bhttp::string_body> request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    request.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(bhttp::field::connection, "close");
    if (!body.empty()) {
        request.set(bhttp::field::content_type, "application/json");
        request.body() = std::string(body);
    }
    request.prepare_payload();

    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(replyBodyLimit);
    beast::error_code failure;
    const char* step = "connect";

    // One deadline for the whole exchange: each step runs on the loop below until it is done.
    stream.expires_after(limit);
    stream.async_connect(endpoint, [&](beast::error_code ec) {
        if (ec) {
            failure = ec;
            return;
        }
        step = "request";
        bhttp::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
            if (ec) {
                failure = ec;
                return;
            }
            step = "reply";
            bhttp::async_read(stream, buffer, parser,
                              [&](beast::error_code ec, std::size_t) { failure = ec; });
        });
    });
    io.run();

    if (failure) {
        error = std::string(step) + " to 127.0.0.1:" + std::to_string(port) + ": " +
                (failure == beast::error::timeout ? std::string("timed out") : failure.message());
        return std::nullopt;
    }
    ClientReply reply;
    reply.status = parser.get().result_int();
    reply.body = std::move(parser.get().body());
    return reply;
}

}  // namespace zelvo::http
