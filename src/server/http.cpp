// The HTTP layer on Boost.Beast: one coroutine per connection on a small thread pool, keep-alive,
// the Host check, canonical-path redirects, routing on the decoded path, request bodies streamed
// into the handler's exchange, and replies written with their body shared, not copied.
//
// This is the only translation unit that includes Beast; it is slow to compile.
#include "server/http.hpp"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <ctime>
#include <optional>
#include <thread>

namespace zelvo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// --- Reply -----------------------------------------------------------------------------------

namespace {

// The size test comes first because std::equal takes no end for b and would read past a shorter
// one. The casts keep negative char values out of std::tolower, where they are undefined.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Overwrites the first header whose name matches in any case, keeping its position and original
// spelling, and appends only when none matches.
void Reply::set(std::string_view name, std::string value) {
    for (Header& h : headers) {
        if (sameName(h.name, name)) {
            h.value = std::move(value);
            return;
        }
    }
    headers.push_back({std::string(name), std::move(value)});
}

void Reply::erase(std::string_view name) {
    std::erase_if(headers, [&](const Header& h) { return sameName(h.name, name); });
}

// The pointer refers into headers, so a later set() that appends, or an erase(), can leave it
// dangling. A null result means the header is absent, as opposed to present with an empty value.
const std::string* Reply::find(std::string_view name) const {
    for (const Header& h : headers) {
        if (sameName(h.name, name)) {
            return &h.value;
        }
    }
    return nullptr;
}

// Turns a partly filled reply into a plain-text error. Headers other than those named here
// survive, and the close flag is left as it was; errorReply() is the variant that also closes.
void sendError(Reply& reply, int status, std::string_view text) {
    reply.erase("Content-Length");
    reply.set("Content-Type", "text/plain; charset=utf-8");
    reply.set("X-Content-Type-Options", "nosniff");
    reply.status = status;
    std::string body(text);
    body += '\n';
    reply.setBody(std::move(body));
}

// --- Router and paths ------------------------------------------------------------------------

void Router::add(std::string path, Handler handler) {
    routes_.emplace_back(std::move(path), std::move(handler));
}

void Router::fallback(Handler handler) {
    fallback_ = std::move(handler);
}

// Routes are compared whole, in the order they were added, so the first of two equal paths wins
// and there is no prefix matching. The result points into the router, which must not change while
// requests are being served.
const Handler* Router::match(std::string_view path) const {
    for (const auto& [route, handler] : routes_) {
        if (route == path) {
            return &handler;
        }
    }
    return fallback_ ? &fallback_ : nullptr;
}

// Resolves the path with a stack of segments: "/a/./b//../c/" pushes a and b, pops b at "..",
// pushes c and gives "/a/c/". It expects decoded text, since "%2e%2e" would pass as an ordinary
// segment.
std::string canonicalPath(std::string_view path) {
    // The trailing-slash test at the end calls path.back(), which is undefined on an empty view.
    if (path.empty()) {
        return "/";
    }
    std::vector<std::string_view> segments;
    std::size_t pos = 0;
    // After a trailing slash pos equals the size; substr allows that and yields an empty segment,
    // which is skipped.
    while (pos <= path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view segment = path.substr(pos, end - pos);
        if (segment == "..") {
            // A ".." at the root has nothing to pop and is dropped, so "/../x" becomes "/x".
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        pos = slash + 1;
    }
    std::string out;
    for (const std::string_view segment : segments) {
        out += '/';
        out += segment;
    }
    // A trailing slash names a directory-like path and stays, as does the root itself.
    if (out.empty() || (path.back() == '/' && out != "/")) {
        // "/a/.." leaves no segments and becomes "/", while "/a/b/.." becomes "/a", without a
        // slash, because the input did not end in one.
        out += '/';
    }
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Escapes a path for a Location header: unreserved characters, sub-delimiters, ':', '@' and '/'
// stay, everything else becomes %XX.
std::string escapePath(std::string_view path) {
    // '%' is not in the list, so the input must be decoded already: "%20" would come out as
    // "%2520". '?' is missing too, so one inside a path becomes %3F and cannot start a query.
    static constexpr std::string_view keep = "-._~!$&'()*+,;=:@/";
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        // As a signed char, a byte such as 0xC3 would be negative and u >> 4 would not be a valid
        // index; unsigned, it gives 12 and 3, hence "%C3".
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 || keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

}  // namespace

// Decodes once only, so "%2520" yields "%20". An escaped slash turns into a real '/', which
// canonicalPath() then treats as a separator; '+' is left alone.
std::optional<std::string> percentDecode(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        // Both digits must lie inside the view: in "/a%4" the '%' is at 2 and the size is 4, so
        // the path is rejected, whereas "/a%41" has size 5 and gives "/aA".
        if (i + 2 >= path.size()) {
            return std::nullopt;
        }
        const int hi = hexValue(path[i + 1]);
        const int lo = hexValue(path[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own increment steps over the '%'.
        i += 2;
    }
    return out;
}

// --- Server ----------------------------------------------------------------------------------

namespace {

// With this token a co_await yields the error code as a value beside the result instead of
// throwing, so each call site has to test it.
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t headerLimit = 64 * 1024;
// A handler that wants no body gets this much of it drained, so the connection stays usable;
// a longer unwanted body closes the connection instead.
constexpr std::size_t drainLimit = 256 * 1024;

// The Date header's value, formatted once per second per thread.
const std::string& httpDate() {
    // Per-thread storage lets the pool's threads format dates without a lock. The returned
    // reference belongs to the calling thread, so copy it before any co_await, after which a
    // coroutine may be on another thread.
    thread_local std::time_t cachedAt = -1;
    thread_local std::string cached;
    const std::time_t now = std::time(nullptr);
    if (now != cachedAt) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        std::array<char, 64> buf{};
        const std::size_t n =
            std::strftime(buf.data(), buf.size(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cached.assign(buf.data(), n);
        cachedAt = now;
    }
    return cached;
}

std::string reasonPhrase(int status) {
    const std::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    return std::string(reason.empty() ? "Unknown" : reason);
}

// Builds the status line and headers. Content-Length comes from the body held in the reply, so a
// HEAD answer states the size a GET would have, even though write() sends no body.
std::string serializeHead(const Reply& reply, bool keepAlive, bool http10) {
    std::string head;
    head.reserve(256);
    head += "HTTP/1.1 ";
    head += std::to_string(reply.status);
    head += ' ';
    head += reasonPhrase(reply.status);
    head += "\r\n";
    for (const Header& h : reply.headers) {
        // Copies set by a handler would duplicate or contradict the ones below. A handler
        // therefore ends the connection through reply.close, not through a Connection header.
        if (sameName(h.name, "Content-Length") || sameName(h.name, "Connection") ||
            sameName(h.name, "Date")) {
            continue;  // the layer writes these itself
        }
        head += h.name;
        head += ": ";
        head += h.value;
        head += "\r\n";
    }
    head += "Date: ";
    head += httpDate();
    head += "\r\nContent-Length: ";
    head += std::to_string(reply.bodyView().size());
    head += "\r\n";
    // HTTP/1.1 connections persist unless told otherwise, so only closing is announced; an
    // HTTP/1.0 client assumes closing and has to be told when the connection stays.
    if (!keepAlive) {
        head += "Connection: close\r\n";
    } else if (http10) {
        head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    return head;
}

Reply errorReply(int status, std::string_view text) {
    Reply reply;
    sendError(reply, status, text);
    reply.close = true;
    return reply;
}

// Whether the Host header names this server: 127.0.0.1 or localhost with the bound port (which
// may be left out only when it is 80). Anything else may be a DNS-rebinding page.
bool hostAllowed(std::string_view host, std::uint16_t port) {
    // With port 8080, "LOCALHOST:8080" passes, while "localhost", "localhost:" and
    // "localhost:8080x" are refused. The split is at the last colon, so "[::1]:8080" yields the
    // name "[::1]" and fails too.
    std::string_view name = host;
    std::optional<std::string_view> portText;
    if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        portText = host.substr(colon + 1);
    }
    if (name != "127.0.0.1" && !sameName(name, "localhost")) {
        return false;
    }
    if (!portText) {
        return port == 80;
    }
    // Wider than the 16-bit port on purpose of comparison: 73616 stays 73616 and does not wrap to
    // 8080. Numbers too large even for this type are reported through ec.
    unsigned value = 0;
    const auto [end, ec] =
        std::from_chars(portText->data(), portText->data() + portText->size(), value);
    return ec == std::errc() && end == portText->data() + portText->size() && !portText->empty() &&
           value == port;
}

struct Target {
    std::string path;  // raw, still percent-encoded
    std::string query;
};

std::optional<Target> splitTarget(std::string_view target) {
    // Absolute-form targets ("http://host/path") are reduced to their path.
    if (target.starts_with("http://") || target.starts_with("https://")) {
        const std::size_t authority = target.find("//") + 2;
        const std::size_t slash = target.find('/', authority);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    // Refuses forms that carry no path, such as "*" or the "host:443" of a CONNECT request.
    if (target.empty() || target.front() != '/') {
        return std::nullopt;
    }
    // Splitting happens before decoding, so an escaped %3F stays part of the path. Only the first
    // '?' counts: "/a?b?c" gives the query "b?c".
    const std::size_t q = target.find('?');
    Target t;
    t.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) {
        t.query = std::string(target.substr(q + 1));
    }
    return t;
}

// State of one client connection, handling one request at a time. Its coroutine may move between
// pool threads but never runs on two at once, so the members need no lock. The router is held by
// reference and must outlive it.
class Connection {
  public:
    Connection(tcp::socket socket, const Router& router, std::uint16_t port)
        : socket_(std::move(socket)), router_(router), port_(port) {}

    asio::awaitable<void> run() {
        for (;;) {
            const bool again = co_await serveOne();
            if (!again) {
                break;
            }
        }
        // Errors no longer matter here, since the peer may already have gone; shutting down the
        // sending side first marks the end of the last reply.
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
    }

  private:
    using Parser = bhttp::request_parser<bhttp::buffer_body>;

    // Serves one request; returns whether the connection stays open for another.
    asio::awaitable<bool> serveOne() {
        // A parser holds a single message, so each request gets a new one. buffer_ is kept
        // instead, because it may already contain body bytes or the start of the next request.
        Parser parser;
        parser.header_limit(headerLimit);
        parser.body_limit(boost::none);  // limits are the handlers' business

        // Reads the header alone, so the request can be screened and routed before its body is
        // taken in.
        auto [ec, n] = co_await bhttp::async_read_header(socket_, buffer_, parser, tuple);
        (void)n;
        if (ec) {
            // A peer that closed or reset the connection, or left nothing in the buffer, gets no
            // answer. Other failures are answered once and then the connection ends.
            if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
                ec == asio::error::connection_reset || buffer_.size() == 0) {
                co_return false;
            }
            // Built before the co_await: g++ 12 destroys temporaries of a conditional
            // expression inside a co_await operand twice.
            Reply refusal = ec == bhttp::error::header_limit
                                ? errorReply(431, "431 Request Header Fields Too Large")
                                : errorReply(400, "400 Bad Request");
            co_await write(std::move(refusal), false, false);
            co_return false;
        }

        const auto& req = parser.get();
        const bool isHead = req.method() == bhttp::verb::head;
        const bool http10 = req.version() == 10;
        // Starts from the request's version and Connection header; from here on it can only change
        // from true to false.
        bool keepAlive = req.keep_alive();

        Reply reply;
        std::unique_ptr<Exchange> exchange;
        // When screen() lets a request through it has also filled request_, which route() reads,
        // so the two must run in this order.
        if (auto early = screen(req)) {
            reply = std::move(*early);
        } else {
            // request_ is reused across requests, so a length left from the previous one must be
            // cleared; it stays unset when the parser knows no length.
            request_.contentLength.reset();
            if (const auto length = parser.content_length()) {
                request_.contentLength = *length;
            }
            exchange = route(req);
            if (!exchange) {
                reply = errorReply(404, "404 page not found");
                // errorReply() asks for closing, but an unknown path is no protocol error: the
                // connection can go on once the body has been drained.
                reply.close = false;
            }
        }

        // The body: streamed into the exchange, or drained when nobody wants it.
        bool bodyConsumed = parser.is_done();
        if (!bodyConsumed) {
            // Such a client may hold its body back until this interim response arrives, so it is
            // sent before the first body read, and only when an exchange will take the data.
            if (req[bhttp::field::expect] == "100-continue" && exchange) {
                static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
                auto [wec, wn] = co_await asio::async_write(socket_, asio::buffer(cont), tuple);
                (void)wn;
                if (wec) {
                    co_return false;
                }
            }
            bool wanted = exchange != nullptr;
            std::size_t drained = 0;
            while (!parser.is_done()) {
                // The parser advances this pointer and lowers the size as it fills the chunk, so
                // both are set anew before every read.
                auto& body = parser.get().body();
                body.data = chunk_.data();
                body.size = chunk_.size();
                auto [rec, rn] = co_await bhttp::async_read(socket_, buffer_, parser, tuple);
                (void)rn;
                // Reports that the chunk is full, not that reading failed; the loop hands the data
                // on and continues.
                if (rec == bhttp::error::need_buffer) {
                    rec = {};
                }
                if (rec) {
                    // A body cut short: the exchange decides with what it got.
                    keepAlive = false;
                    break;
                }
                // The size left over is the unused room: 65036 remaining of 65536 means 500 bytes
                // arrived.
                const std::size_t got = chunk_.size() - parser.get().body().size;
                if (wanted) {
                    // After onBody() returns false it is not called again for this request. If
                    // that happens on the last piece, the body is complete and the connection can
                    // still be reused.
                    wanted = exchange->onBody(std::string_view(chunk_.data(), got));
                    if (!wanted && !parser.is_done()) {
                        // The handler stopped reading: the rest of the body is not ours to skip.
                        keepAlive = false;
                        break;
                    }
                } else {
                    drained += got;
                    if (drained > drainLimit) {
                        keepAlive = false;
                        break;
                    }
                }
            }
            bodyConsumed = parser.is_done();
        }
        // finish() supplies the reply even when the body was cut short or the handler stopped
        // reading early.
        if (exchange) {
            reply = exchange->finish();
        }
        // Unread body bytes would otherwise be parsed as the start of the next request.
        if (reply.close || !bodyConsumed) {
            keepAlive = false;
        }
        const bool ok = co_await write(std::move(reply), keepAlive, http10, isHead);
        co_return ok&& keepAlive;
    }

    // Checks that come before routing: the Host header, the target's syntax and its canonical
    // form. Returns the reply when the request goes no further.
    std::optional<Reply> screen(const Parser::value_type& req) {
        const auto hosts = req.equal_range(bhttp::field::host);
        const auto hostCount = std::distance(hosts.first, hosts.second);
        if (hostCount > 1) {
            return errorReply(400, "400 Bad Request");
        }
        // The count is tested first, so the iterator is not dereferenced when there is no Host
        // header.
        if (hostCount == 0 || !hostAllowed(hosts.first->value(), port_)) {
            Reply reply;
            sendError(reply, 403, R"({"error":"host"})");
            return reply;
        }
        auto target = splitTarget(req.target());
        if (!target) {
            return errorReply(400, "400 Bad Request");
        }
        auto decoded = percentDecode(target->path);
        if (!decoded) {
            return errorReply(400, "400 Bad Request");
        }
        const std::string canonical = canonicalPath(*decoded);
        // The comparison uses the decoded path: "/a//b" is redirected to "/a/b", but "/%61"
        // decodes to the canonical "/a" and is served directly.
        if (canonical != *decoded) {
            Reply reply;
            reply.status = 301;
            std::string location = escapePath(canonical);
            if (!target->query.empty()) {
                location += '?';
                location += target->query;
            }
            reply.set("Location", location);
            reply.set("Content-Type", "text/html; charset=utf-8");
            reply.setBody("<a href=\"" + location + "\">Moved Permanently</a>.\n");
            return reply;
        }
        // Filled only once every check has passed. The path is stored decoded, the query as it was
        // received.
        request_.method = std::string(req.method_string());
        request_.path = std::move(*decoded);
        request_.query = std::move(target->query);
        return std::nullopt;
    }

    // Looks only at request_, not at its argument. Null means that no route or fallback matched,
    // or that the handler itself returned null; the caller answers both with 404.
    std::unique_ptr<Exchange> route(const Parser::value_type&) {
        const Handler* handler = router_.match(request_.path);
        return handler ? (*handler)(request_) : nullptr;
    }

    // The reply is taken by value so that its body lives in this coroutine's frame until the write
    // ends; the buffers only point at it and at head. Returns false when the write failed.
    asio::awaitable<bool> write(Reply reply, bool keepAlive, bool http10, bool headOnly = false) {
        const std::string head = serializeHead(reply, keepAlive, http10);
        std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::const_buffer()};
        if (!headOnly) {
            buffers[1] = asio::buffer(reply.bodyView());
        }
        auto [ec, n] = co_await asio::async_write(socket_, buffers, tuple);
        (void)n;
        co_return !ec;
    }

    tcp::socket socket_;
    const Router& router_;
    const std::uint16_t port_;
    beast::flat_buffer buffer_;
    Request request_;
    std::array<char, 64 * 1024> chunk_{};
};

asio::awaitable<void> serveConnection(tcp::socket socket, const Router& router,
                                      std::uint16_t port) {
    // Keeps the connection, with its 64 KiB chunk, out of the coroutine frame and alive until
    // run() has finished.
    auto connection = std::make_unique<Connection>(std::move(socket), router, port);
    co_await connection->run();
}

}  // namespace

// State shared by the accept loop and all connections. The acceptor is built on ioc, so ioc has to
// be declared first and is destroyed after it.
struct Server::Impl {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    Router router;
    std::uint16_t port = 0;
    std::string failure;

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(tuple);
            if (ec) {
                // When descriptors run out, the waiting client stays in the queue, so an immediate
                // retry would fail again and spin.
                if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                    ec == asio::error::connection_aborted || ec == asio::error::no_memory) {
                    // Transient: wait a moment and keep accepting.
                    asio::steady_timer pause(ioc, std::chrono::milliseconds(20));
                    co_await pause.async_wait(tuple);
                    continue;
                }
                // Recorded before the context is stopped, because Server::run() reads it once its
                // threads have returned.
                failure = "accept tcp " + acceptor.local_endpoint().address().to_string() + ":" +
                          std::to_string(port) + ": " + ec.message();
                ioc.stop();
                co_return;
            }
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            // Detached, so the loop accepts the next client without waiting for this one.
            // Connections thus run in parallel, and handlers may be called from several threads at
            // once.
            asio::co_spawn(ioc, serveConnection(std::move(socket), router, port), asio::detached);
        }
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as the unique_ptr must be able to delete it.
Server::~Server() = default;

// The wide port type lets 70000 or -1 be refused before narrowing to 16 bits. Port 0 asks the
// system for a free one. Failure returns null with the reason in error; clients are accepted only
// once run() is called.
std::unique_ptr<Server> Server::listen(std::int64_t port, Router router, std::string& error) {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    if (port < 0 || port > 65535) {
        error = "listen tcp: address " + address + ": invalid port";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->router = std::move(router);
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                 static_cast<std::uint16_t>(port));
    // Captures ec by reference, so the message describes whichever step has just failed.
    auto fail = [&](std::string_view op) {
        error = "listen tcp " + address + ": " + std::string(op) + ": " + ec.message();
        return nullptr;
    };
    impl->acceptor.open(endpoint.protocol(), ec);
    if (ec)
        return fail("socket");
    // Has to precede bind() to take effect; it allows a restart while old connections on the port
    // are still in TIME_WAIT.
    impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec)
        return fail("setsockopt");
    impl->acceptor.bind(endpoint, ec);
    if (ec)
        return fail("bind");
    impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return fail("listen");
    // Reads back the port actually bound, which differs from the argument when that was 0;
    // hostAllowed() compares against this value.
    impl->port = impl->acceptor.local_endpoint(ec).port();
    if (ec)
        return fail("getsockname");
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

// Takes over a descriptor that must already be bound and listening, as neither is done here. Once
// assign() succeeds the acceptor owns it and closes it when destroyed.
std::unique_ptr<Server> Server::adopt(int listeningFd, Router router, std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->router = std::move(router);
    beast::error_code ec;
    impl->acceptor.assign(tcp::v4(), listeningFd, ec);
    if (!ec) {
        impl->port = impl->acceptor.local_endpoint(ec).port();
    }
    if (ec) {
        error =
            "socket activation: descriptor " + std::to_string(listeningFd) + ": " + ec.message();
        return nullptr;
    }
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::string Server::address() const {
    return "127.0.0.1:" + std::to_string(impl_->port);
}

std::uint16_t Server::port() const {
    return impl_->port;
}

// Blocks the calling thread, which serves as one of the pool, until the context stops, then
// returns the reason as text.
std::string Server::run() {
    // Spawned before any thread enters ioc.run(), which would return at once if the context had no
    // work.
    asio::co_spawn(impl_->ioc, impl_->acceptLoop(), asio::detached);
    // hardware_concurrency() may return 0 when unknown, which becomes 2; a 16-core machine gets 4,
    // that is three workers plus the caller.
    const unsigned pool = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < pool; ++i) {
        workers.emplace_back([this] { impl_->ioc.run(); });
    }
    impl_->ioc.run();
    // Joining first ensures that no worker still uses the context or failure when the result is
    // read.
    for (std::thread& t : workers) {
        t.join();
    }
    return impl_->failure.empty() ? std::string("server stopped") : impl_->failure;
}

}  // namespace zelvo::http
