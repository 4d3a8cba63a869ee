// The HTTP layer on Boost.Beast: one coroutine per connection on a small thread pool, keep-alive,
// the Host check, canonical-path redirects, routing on the decoded path, request bodies streamed
// into the handler's exchange, and replies written with their body shared, not copied.
//
// Beast is slow to compile: besides this file only the loopback client (client.cpp) includes it.
#include "http/http.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <span>
#include <thread>
#include <variant>

#include "http/listening.hpp"
#include "http/request_checks.hpp"
#include "sys/wall_clock.hpp"

namespace zelvo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
// Connections are TCP from the loopback listener, or a Unix socket pair behind a TLS session.
using StreamSocket = asio::generic::stream_protocol::socket;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Completion token: an awaited operation hands back its error code with its results instead of
// throwing, so failures on the serving path stay plain values.
constexpr auto errorsAsValues = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t headerLimit = 64 * 1024;
// A handler that wants no body gets this much of it drained, so the connection stays usable;
// a longer unwanted body closes the connection instead.
constexpr std::size_t drainLimit = 256 * 1024;
// Every read lands in the thread's buffer first (see threadReadBuffer): one read takes this much
// at most, so a big save costs few system calls.
constexpr std::size_t threadBufferSize = 256 * 1024;
// A refused request's unread bytes are read and dropped in pieces of this size.
constexpr std::size_t lingerRead = 64 * 1024;

// The connection's time limits. Each one ends the connection quietly, without a reply.
struct Timeouts {
    // A browser sends a whole request head at once; one still incomplete after this is stalled
    // or hostile, and holds a buffer for nothing.
    Clock::duration head = 10s;
    // A body that sends nothing for this long has been abandoned by its client.
    Clock::duration bodyIdle = 10s;
    // A reply that the client does not read for this long ties up its buffers for nobody.
    Clock::duration reply = 30s;
    // Well over the page's 3-second polls, so an open board keeps its connection, and about as
    // long as browsers keep an unused one.
    Clock::duration idle = 75s;
    // After a refused request the client may still be sending; its bytes are read and dropped
    // this long so that the reply is not lost to a reset.
    Clock::duration linger = 3s;

    // Every limit above times `scale` (0.1: a tenth), for tests that would otherwise wait the
    // limits out.
    void scale(double factor) {
        for (Clock::duration* d : {&head, &bodyIdle, &reply, &idle, &linger}) {
            *d = std::chrono::duration_cast<Clock::duration>(*d * factor);
        }
    }
};
// The Date header's value, formatted once per second per thread.
const std::string& httpDate() {
    thread_local std::time_t cachedAt = -1;
    thread_local std::string cached;
    const std::time_t now = sys::wallNowSeconds();
    if (now != cachedAt) {
        const std::tm tm = sys::utcTime(now);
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

std::string serializeHead(const Reply& reply, bool keepAlive, bool http10) {
    std::string head;
    head.reserve(256);
    head += "HTTP/1.1 ";
    head += std::to_string(reply.status);
    head += ' ';
    head += reasonPhrase(reply.status);
    head += "\r\n";
    for (const Header& h : reply.headers) {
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
    head += "\r\n";
    // A 304 has no body, and a length there would claim to be the representation's.
    if (reply.status != 304) {
        head += "Content-Length: ";
        head += std::to_string(reply.bodyView().size());
        head += "\r\n";
    }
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

// Where each thread's reads land: what a request brings is parsed straight from here, and only
// what is left unparsed when the connection has to wait is copied into its own ReadBuffer. A
// connection that waits for its next request so holds no buffer at all.
std::span<char> threadReadBuffer() {
    thread_local const std::unique_ptr<char[]> storage =
        std::make_unique_for_overwrite<char[]>(threadBufferSize);
    return {storage.get(), threadBufferSize};
}

// Unread bytes from the socket: storage is taken only when bytes arrive, sized to what arrives,
// and given back once everything in it has been parsed.
class ReadBuffer {
  public:
    std::string_view data() const { return {storage_.get() + begin_, end_ - begin_}; }
    bool empty() const { return begin_ == end_; }

    void consume(std::size_t n) {
        begin_ += n;
        if (begin_ == end_) {
            begin_ = end_ = 0;
        }
    }

    // Room for `n` more bytes after the unread ones.
    asio::mutable_buffer prepare(std::size_t n) {
        if (capacity_ - end_ < n) {
            const std::size_t unread = end_ - begin_;
            if (unread + n <= capacity_ && unread <= capacity_ / 2) {
                std::copy_n(storage_.get() + begin_, unread, storage_.get());  // overlaps forwards
            } else {
                // Growing by at least half keeps a head that trickles in from being copied over
                // and over.
                const std::size_t capacity = std::max(unread + n, capacity_ + capacity_ / 2);
                auto grown = std::make_unique_for_overwrite<char[]>(capacity);
                std::copy_n(storage_.get() + begin_, unread, grown.get());
                storage_ = std::move(grown);
                capacity_ = capacity;
            }
            begin_ = 0;
            end_ = unread;
        }
        return {storage_.get() + end_, n};
    }

    void commit(std::size_t n) { end_ += n; }

    void append(std::string_view bytes) {
        if (bytes.empty()) {
            return;
        }
        std::copy_n(bytes.data(), bytes.size(), static_cast<char*>(prepare(bytes.size()).data()));
        commit(bytes.size());
    }

    // Gives the storage back when nothing in it is left to parse.
    void release() {
        if (empty()) {
            storage_.reset();
            capacity_ = 0;
        }
    }

  private:
    std::unique_ptr<char[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The request body as Beast's parser sees it: every piece goes from where it was read straight to
// the exchange, or is counted and dropped when nobody wants it.
struct ExchangeBody {
    struct value_type {
        Exchange* exchange = nullptr;  // null: the body is drained
        std::size_t drained = 0;
        bool stopped = false;  // the exchange wanted no more, or too much was drained
    };

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            ec = {};
            std::size_t taken = 0;
            for (const auto piece : beast::buffers_range_ref(buffers)) {
                const std::string_view chunk(static_cast<const char*>(piece.data()), piece.size());
                taken += chunk.size();
                const bool more = body_.exchange ? body_.exchange->onBody(chunk)
                                                 : (body_.drained += chunk.size()) <= drainLimit;
                if (!more) {
                    body_.stopped = true;
                    ec = bhttp::error::body_limit;  // stops the parser; the cause is in `stopped`
                    break;
                }
            }
            return taken;
        }

        void finish(beast::error_code& ec) { ec = {}; }

      private:
        value_type& body_;
    };
};

// Open connections, counted so that what they held can go back to the system once none is left.
// The heap keeps freed memory for the next big save (see main); a server with no connection has
// no save under way, and its idle size should not carry what its busiest moment took.
class ConnectionTally {
  public:
    void opened() { ++open_; }

    // Called as a connection is destroyed; the trim runs later, once its last frames are freed.
    void closed(const asio::any_io_executor& executor) {
        if (--open_ == 0) {
            asio::post(executor, [this] {
                if (open_ == 0) {
                    malloc_trim(0);
                }
            });
        }
    }

  private:
    std::atomic<int> open_ = 0;
};

// How a request's exchange ended for the connection.
enum class Ending {
    keepAlive,  // ready for the next request
    quiet,      // the client left, or a time limit ran out: close without another word
    linger,     // the server closes while the client may still be sending: drain, then close
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(StreamSocket socket, const Router& router, std::uint16_t port,
               std::shared_ptr<const Admission> admission, const Timeouts& timeouts,
               std::size_t lingerBytes, ConnectionTally& tally, asio::any_io_executor waiting)
        : socket_(std::move(socket)),
          admission_(std::move(admission)),
          timer_(socket_.get_executor()),
          waiting_(std::move(waiting)),
          router_(router),
          port_(port),
          timeouts_(timeouts),
          lingerBytes_(lingerBytes),
          tally_(tally) {
        tally_.opened();
        // Reads and writes are tried at once and waited for only when they would block.
        beast::error_code ignored;
        socket_.non_blocking(true, ignored);
    }

    ~Connection() { tally_.closed(executor_); }

    // Serves requests until the connection ends. Runs on the connection's strand, beside watch().
    asio::awaitable<void> run() {
        Ending ending = Ending::keepAlive;
        while (ending == Ending::keepAlive) {
            // An idle connection waits here, holding neither a buffer nor a parser.
            if (buffer_.empty()) {
                const bool arrived = co_await awaitRequest();
                if (!arrived) {
                    ending = Ending::quiet;
                    break;
                }
            }
            ending = co_await serveOne();
            buffer_.release();
        }
        if (ending == Ending::linger) {
            co_await linger();
        }
        beast::error_code ignored;
        socket_.close(ignored);
        done_ = true;
        timer_.cancel();
    }

    // Closes the socket once the current deadline passes; every pending operation then fails and
    // run() ends without a reply. The timer is armed for the deadline as it stood; a deadline
    // moved later since is taken when the timer fires, one moved sooner wakes it at once.
    asio::awaitable<void> watch() {
        while (!done_) {
            if (Clock::now() >= deadline_) {
                timedOut_ = true;
                beast::error_code ignored;
                socket_.close(ignored);
                co_return;
            }
            timer_.expires_at(deadline_);
            co_await timer_.async_wait(errorsAsValues);
        }
    }

  private:
    using Parser = bhttp::request_parser<ExchangeBody>;

    // Sets the time limit of what the connection waits for next. A limit that ends later than
    // the timer is armed for costs nothing: watch() takes it when the timer fires.
    void expiresAfter(Clock::duration limit) {
        deadline_ = Clock::now() + limit;
        if (deadline_ < timer_.expiry()) {
            timer_.cancel();
        }
    }

    // Serves one request.
    asio::awaitable<Ending> serveOne() {
        Parser parser;
        parser.body_limit(boost::none);  // limits are the handlers' business

        const beast::error_code headError = co_await readHead(parser);
        if (headError) {
            if (headError == bhttp::error::end_of_stream || timedOut_ || !parser.got_some()) {
                co_return Ending::quiet;  // gone between requests, or timed out
            }
            // Built before the co_await: g++ 12 destroys temporaries of a conditional
            // expression inside a co_await operand twice.
            Reply refusal = headError == bhttp::error::header_limit
                                ? errorReply(431, "431 Request Header Fields Too Large")
                                : errorReply(400, "400 Bad Request");
            const Ending ending = co_await refuse(std::move(refusal));
            co_return ending;
        }

        auto& req = parser.get();
        const bool isHead = req.method() == bhttp::verb::head;
        const bool http10 = req.version() == 10;
        bool keepAlive = req.keep_alive();

        if (!framingSoundOf(req)) {
            Reply refusal = errorReply(400, "400 Bad Request");
            const Ending ending = co_await refuse(std::move(refusal));
            co_return ending;
        }
        Reply reply;
        std::unique_ptr<Exchange> exchange = screenAndRoute(parser, reply);

        const bool wanted = exchange && exchange->wantsBody();
        if (!parser.is_done()) {
            // An HTTP/1.0 client cannot have asked for "100 Continue"; the expectation is ignored.
            if (!http10 && beast::iequals(req[bhttp::field::expect], "100-continue")) {
                if (!wanted) {
                    // The client holds its body back until it hears from us: answer now.
                    if (exchange) {
                        reply = co_await finishOf(*exchange);
                    }
                    reply.close = true;
                    const Ending ending = co_await refuse(std::move(reply), isHead);
                    co_return ending;
                }
                static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
                const bool sent = co_await writeAll(asio::buffer(cont), asio::const_buffer());
                if (!sent) {
                    co_return Ending::quiet;
                }
            }
            req.body().exchange = wanted ? exchange.get() : nullptr;
            const BodyEnd end = co_await pumpBody(parser);
            if (end == BodyEnd::timedOut) {
                co_return Ending::quiet;
            }
            if (end != BodyEnd::complete) {
                keepAlive = false;  // the exchange decides with what it got
            }
        }
        if (exchange) {
            reply = co_await finishOf(*exchange);
        }
        if (reply.close || !parser.is_done()) {
            keepAlive = false;
        }
        const Ending ending = co_await answer(reply, keepAlive, http10, isHead);
        co_return ending;
    }

    // Sends the reply; a connection that is not kept is closed after a linger.
    asio::awaitable<Ending> answer(const Reply& reply, bool keepAlive, bool http10, bool isHead) {
        const bool sent = co_await write(reply, keepAlive, http10, isHead);
        if (!sent) {
            co_return Ending::quiet;
        }
        co_return keepAlive ? Ending::keepAlive : Ending::linger;
    }

    // Waits for the first byte of the next request. Right after a reply the client has rarely
    // sent more yet, so no read is tried before the wait.
    asio::awaitable<bool> awaitRequest() {
        expiresAfter(timeouts_.idle);
        auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, errorsAsValues);
        co_return !ec;
    }

    // What one read without waiting brought.
    struct Arrival {
        std::string_view bytes;   // in the thread's buffer: parse or keep them before any wait
        beast::error_code error;  // would_block: nothing has come
    };

    Arrival readNow() {
        const std::span<char> into = threadReadBuffer();
        beast::error_code ec;
        const std::size_t n = socket_.read_some(asio::buffer(into.data(), into.size()), ec);
        return {{into.data(), n}, ec};
    }

    // Gives the parser what has arrived, as one piece: `fresh` straight from the thread's buffer
    // when nothing was left over, else behind the leftover. What the parser does not take stays
    // in the connection's buffer. Returns the parser's error and counts what it took.
    beast::error_code feed(Parser& parser, std::string_view fresh, std::size_t& taken) {
        beast::error_code ec;
        if (buffer_.empty()) {
            const std::size_t used = parser.put(asio::buffer(fresh.data(), fresh.size()), ec);
            taken += used;
            buffer_.append(fresh.substr(used));
            return ec;
        }
        buffer_.append(fresh);
        const std::size_t used = parser.put(asio::buffer(buffer_.data()), ec);
        taken += used;
        buffer_.consume(used);
        return ec;
    }

    // Reads until the request head is parsed. A head that has come whole is parsed where it
    // landed; the head's time limit starts only when the connection has to wait for the rest.
    asio::awaitable<beast::error_code> readHead(Parser& parser) {
        // The parser takes complete header lines as they come and applies its limit only to
        // what one call is given, so a head whose first lines arrived in an earlier read would be
        // held to the limit only from where the parser had got to. Each call gets what is left
        // of the limit for the whole head.
        std::size_t parsed = 0;
        bool waiting = false;
        std::string_view fresh;           // what the last read brought
        bool toParse = !buffer_.empty();  // a pipelined request may be here already
        for (;;) {
            if (toParse) {
                parser.header_limit(static_cast<std::uint32_t>(headerLimit - parsed));
                const beast::error_code ec = feed(parser, fresh, parsed);
                if (ec != bhttp::error::need_more) {
                    co_return ec;  // the head is done, or malformed
                }
            }
            const Arrival arrival = readNow();
            if (arrival.error == asio::error::would_block) {
                if (!waiting) {
                    expiresAfter(timeouts_.head);
                    waiting = true;
                }
                auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, errorsAsValues);
                if (ec) {
                    co_return ec;
                }
                toParse = false;
                continue;
            }
            if (arrival.error) {
                co_return arrival.error == asio::error::eof ? bhttp::error::end_of_stream
                                                            : arrival.error;
            }
            fresh = arrival.bytes;
            toParse = true;
        }
    }

    enum class BodyEnd { complete, stopped, broken, timedOut };

    // Feeds the body to the parser, and through it to the exchange, as it arrives.
    asio::awaitable<BodyEnd> pumpBody(Parser& parser) {
        parser.eager(true);
        std::string_view fresh;
        bool toParse = !buffer_.empty();
        std::size_t taken = 0;
        for (;;) {
            if (toParse) {
                const beast::error_code ec = feed(parser, fresh, taken);
                if (ec && ec != bhttp::error::need_more) {
                    co_return parser.get().body().stopped ? BodyEnd::stopped : BodyEnd::broken;
                }
            }
            if (parser.is_done()) {
                co_return BodyEnd::complete;
            }
            const Arrival arrival = readNow();
            if (arrival.error == asio::error::would_block) {
                // Nothing more has come: wait without holding a buffer for bytes not sent.
                expiresAfter(timeouts_.bodyIdle);
                auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, errorsAsValues);
                if (ec) {
                    co_return timedOut_ ? BodyEnd::timedOut : BodyEnd::broken;
                }
                toParse = false;
                continue;
            }
            if (arrival.error) {
                co_return BodyEnd::broken;
            }
            fresh = arrival.bytes;
            toParse = true;
        }
    }

    // Sends a reply that ends the connection while request bytes may still be on their way.
    asio::awaitable<Ending> refuse(Reply reply, bool headOnly = false) {
        const bool sent = co_await write(reply, false, false, headOnly);
        if (!sent) {
            co_return Ending::quiet;
        }
        co_return Ending::linger;
    }

    // The reply has gone out; the client may still be sending. Closing with unread bytes would
    // reset the connection, and the client could lose the reply before reading it: so stop
    // sending, and read and drop what still comes, within the linger limits. What already waits
    // in the socket was sent before the reply could be seen and does not count against them.
    asio::awaitable<void> linger() {
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        if (ec) {
            co_return;
        }
        expiresAfter(timeouts_.linger);
        buffer_.consume(buffer_.data().size());
        buffer_.release();
        const std::size_t waiting = socket_.available(ec);
        const std::size_t budget = lingerBytes_ + (ec ? 0 : waiting);
        const auto scratch = std::make_unique_for_overwrite<char[]>(lingerRead);
        std::size_t dropped = 0;
        while (dropped < budget) {
            auto [rec, n] = co_await socket_.async_read_some(
                asio::buffer(scratch.get(), lingerRead), errorsAsValues);
            if (rec) {
                break;
            }
            dropped += n;
        }
    }

    static bool framingSoundOf(const Parser::value_type& req) {
        std::vector<std::string_view> codings;
        for (const auto& field : req) {
            if (field.name() == bhttp::field::transfer_encoding) {
                codings.push_back(field.value());
            }
        }
        return framingSound(codings, req.version());
    }

    // The exchange of the route the request reaches; null, with the reply in `reply`, when the
    // screen stops it or no route claims its path.
    std::unique_ptr<Exchange> screenAndRoute(const Parser& parser, Reply& reply) const {
        const auto& req = parser.get();
        std::vector<std::string_view> hosts;
        const auto [first, last] = req.equal_range(bhttp::field::host);
        for (auto it = first; it != last; ++it) {
            hosts.push_back(it->value());
        }
        auto screened = admission_ ? screen({req.target(), hosts}, admission_->hostAllowed)
                                   : screen({req.target(), hosts}, port_);
        if (auto* early = std::get_if<Reply>(&screened)) {
            reply = std::move(*early);
            return nullptr;
        }
        const auto length = parser.content_length();
        Request request = admit(req.method_string(), std::get<Admitted>(std::move(screened)),
                                length ? std::optional(*length) : std::nullopt);
        request.ifNoneMatch = joinedField(req, bhttp::field::if_none_match);
        request.prefer = joinedField(req, bhttp::field::prefer);
        describe(request, req);
        if (admission_) {
            request.network = true;
            if (admission_->gate) {
                if (auto refusal = admission_->gate(request)) {
                    reply = std::move(*refusal);
                    return nullptr;
                }
            }
        }
        auto exchange = route(request);
        if (!exchange) {
            reply = errorReply(404, "404 page not found");
            reply.close = false;
        }
        return exchange;
    }

    // What the network's gate and the handlers of writes look at besides the path.
    static void describe(Request& request, const Parser::value_type& req) {
        // An absolute-form target names the host itself, as the screen took it.
        const auto target =
            req.target().starts_with('/') ? std::nullopt : splitTarget(req.target());
        request.host =
            target && target->authority ? *target->authority : std::string(req[bhttp::field::host]);
        request.origin = std::string(req[bhttp::field::origin]);
        const auto [first, last] = req.equal_range(bhttp::field::cookie);
        for (auto it = first; it != last; ++it) {
            if (!request.cookie.empty()) {
                request.cookie += "; ";
            }
            request.cookie += it->value();
        }
    }

    // Every line of a list field, joined as one value.
    static std::string joinedField(const Parser::value_type& req, bhttp::field name) {
        std::string joined;
        const auto [first, last] = req.equal_range(name);
        for (auto it = first; it != last; ++it) {
            if (!joined.empty()) {
                joined += ", ";
            }
            joined += it->value();
        }
        return joined;
    }

    // The exchange's reply; one that may wait is built on the waiting pool, and the connection
    // goes on on its own strand once it is ready.
    asio::awaitable<Reply> finishOf(Exchange& exchange) {
        if (!exchange.finishWaits()) {
            co_return exchange.finish();
        }
        Reply reply = co_await asio::co_spawn(
            waiting_, [&exchange]() -> asio::awaitable<Reply> { co_return exchange.finish(); },
            asio::use_awaitable);
        co_return reply;
    }

    std::unique_ptr<Exchange> route(const Request& request) const {
        const Handler* handler = router_.match(request.path);
        return handler ? (*handler)(request) : nullptr;
    }

    asio::awaitable<bool> write(const Reply& reply, bool keepAlive, bool http10, bool headOnly) {
        const std::string head = serializeHead(reply, keepAlive, http10);
        // Worked out before the co_await: g++ 12 destroys temporaries of a conditional
        // expression inside a co_await operand twice.
        const asio::const_buffer body =
            headOnly ? asio::const_buffer() : asio::buffer(reply.bodyView());
        const bool sent = co_await writeAll(asio::buffer(head), body);
        co_return sent;
    }

    // Writes both buffers, waiting only while the client's window is full; the reply time limit
    // runs from the last progress the client allowed.
    asio::awaitable<bool> writeAll(asio::const_buffer first, asio::const_buffer second) {
        const std::array<asio::const_buffer, 2> buffers{first, second};
        beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
        while (beast::buffer_bytes(rest) > 0) {
            beast::error_code ec;
            const std::size_t n = socket_.write_some(rest, ec);
            if (ec == asio::error::would_block) {
                expiresAfter(timeouts_.reply);
                auto [wec] = co_await socket_.async_wait(tcp::socket::wait_write, errorsAsValues);
                if (wec) {
                    co_return false;
                }
                continue;
            }
            if (ec) {
                co_return false;
            }
            rest.consume(n);
        }
        co_return true;
    }

    StreamSocket socket_;
    const std::shared_ptr<const Admission> admission_;  // null on the loopback listener
    asio::steady_timer timer_;
    const asio::any_io_executor waiting_;  // where replies that may wait are built
    Clock::time_point deadline_ = Clock::time_point::max();
    bool done_ = false;
    bool timedOut_ = false;  // watch() closed the connection at a deadline
    const Router& router_;
    const std::uint16_t port_;
    const Timeouts& timeouts_;
    const std::size_t lingerBytes_;
    ConnectionTally& tally_;
    const asio::any_io_executor executor_ = socket_.get_executor();
    ReadBuffer buffer_;
};

}  // namespace

// A descriptor that the serving loop waits on beside the sockets, with what to do when it is
// readable. A plain callback: it runs as soon as the loop sees the descriptor ready.
class ReadableWatch {
  public:
    ReadableWatch(asio::io_context& ioc, int fd, std::function<void()> readable,
                  std::function<void()> lost)
        : descriptor_(ioc, fd), readable_(std::move(readable)), lost_(std::move(lost)) {}
    ~ReadableWatch() { descriptor_.release(); }  // the caller's to close

    void wait() {
        descriptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                               [this](const beast::error_code& ec) {
                                   if (ec) {
                                       lost_();
                                       return;
                                   }
                                   readable_();
                                   wait();
                               });
    }

  private:
    asio::posix::stream_descriptor descriptor_;
    const std::function<void()> readable_;
    const std::function<void()> lost_;
};

struct Server::Impl {
    asio::io_context ioc;
    // Builds the replies that may wait (see Exchange::finishWaits): two, so that a save's flush
    // does not hold up a history listing, nor one save another's answer.
    asio::thread_pool waiting{2};
    std::vector<std::unique_ptr<ReadableWatch>> readables;
    tcp::acceptor acceptor{ioc};
    Router router;
    std::uint16_t port = 0;
    std::string failure;
    Timeouts timeouts;
    ConnectionTally tally;
    // At most this much more is read and dropped before closing after a refused request: about
    // as much again as the largest body any route takes.
    std::size_t lingerBytes() const { return router.largestBody(); }

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            auto [ec, socket] =
                co_await acceptor.async_accept(asio::make_strand(ioc), errorsAsValues);
            if (ec) {
                if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                    ec == asio::error::connection_aborted || ec == asio::error::no_memory) {
                    // Transient: wait a moment and keep accepting.
                    asio::steady_timer pause(ioc, std::chrono::milliseconds(20));
                    co_await pause.async_wait(errorsAsValues);
                    continue;
                }
                failure = "accept tcp " + acceptor.local_endpoint().address().to_string() + ":" +
                          std::to_string(port) + ": " + ec.message();
                ioc.stop();
                co_return;
            }
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            start(StreamSocket(std::move(socket)), nullptr);
        }
    }

    void start(StreamSocket socket, std::shared_ptr<const Admission> admission) {
        const auto strand = socket.get_executor();
        auto connection =
            std::make_shared<Connection>(std::move(socket), router, port, std::move(admission),
                                         timeouts, lingerBytes(), tally, waiting.get_executor());
        asio::co_spawn(strand, connection->watch(), [connection](std::exception_ptr) {});
        asio::co_spawn(strand, connection->run(), [connection](std::exception_ptr) {});
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

void Server::scaleTimeouts(double factor) {
    impl_->timeouts.scale(factor);
}
Server::~Server() = default;

std::unique_ptr<Server> Server::listen(std::int64_t port, Router router, std::string& error) {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    if (port < 0 || port > 65535) {
        error = "listen tcp: address " + address + ": invalid port";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->router = std::move(router);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                 static_cast<std::uint16_t>(port));
    const Listening listening = openListening(impl->acceptor, endpoint);
    if (!listening.ok()) {
        error = "listen tcp " + address + ": " + std::string(listening.failedAt) + ": " +
                listening.error.message();
        return nullptr;
    }
    impl->port = listening.port;
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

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

void Server::onReadable(int fd, std::function<void()> readable, std::function<void()> lost) {
    impl_->readables.push_back(
        std::make_unique<ReadableWatch>(impl_->ioc, fd, std::move(readable), std::move(lost)));
    impl_->readables.back()->wait();
}

void Server::adoptConnection(int fd, std::shared_ptr<const Admission> admission) {
    asio::post(impl_->ioc, [impl = impl_.get(), fd, admission = std::move(admission)]() mutable {
        StreamSocket socket(asio::make_strand(impl->ioc));
        beast::error_code ec;
        socket.assign(asio::local::stream_protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            return;
        }
        impl->start(std::move(socket), std::move(admission));
    });
}

std::string Server::address() const {
    return "127.0.0.1:" + std::to_string(impl_->port);
}

std::string Server::run() {
    asio::co_spawn(impl_->ioc, impl_->acceptLoop(), asio::detached);
    const unsigned pool = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < pool; ++i) {
        workers.emplace_back([this] { impl_->ioc.run(); });
    }
    impl_->ioc.run();
    for (std::thread& t : workers) {
        t.join();
    }
    return impl_->failure.empty() ? std::string("server stopped") : impl_->failure;
}

}  // namespace zelvo::http
