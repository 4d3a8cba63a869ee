/*
 * Accepts TCP connections and carries the TLS ones, decrypted, to the HTTP server. acceptLoop
 * makes a Session for each connection; the session looks at the first byte, answers plain HTTP
 * with a page pointing to https, or completes the handshake and copies bytes both ways between the
 * TLS stream and a socket pair whose far end the server adopts. Each listener runs all its
 * sessions on one thread of its own. Other threads meet it in setIdentity, which swaps the TLS
 * context under a mutex, and in port, which is fixed before the thread starts.
 */
#include "lan/tls_listener.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <mutex>
#include <thread>

#include "http/listening.hpp"
#include "lan/addresses.hpp"
#include "lan/certificate.hpp"

namespace zelvo::lan {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

// Awaiting with this token yields a tuple that begins with the error code, where plain
// use_awaitable would throw; the sessions treat a closed or failed connection as an ordinary end.
constexpr auto errorsAsValues = asio::experimental::as_tuple(asio::use_awaitable);
// The first byte of a TLS connection is the record type, 0x16 for a handshake. A plain HTTP
// request starts with a letter instead, such as G, 0x47.
constexpr unsigned char tlsHandshakeRecord = 0x16;
// Bytes for one direction; a connection being served holds two such buffers, 128 KiB together.
constexpr std::size_t pumpBuffer = 64 * 1024;

// Builds a complete new context each time, so one already in use by sessions is not altered.
// Returns null with error set when a step fails.
std::shared_ptr<ssl::context> contextFor(const Identity& identity, std::string& error) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    boost::system::error_code ec;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                             ssl::context::single_dh_use,
                         ec);
    if (!ec && (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
                SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)) {
        error = "TLS: cannot limit the protocol versions";
        return nullptr;
    }
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
    // Each step runs only if ec is still clear, so the error reported below is that of the first
    // step that failed.
    if (!ec) {
        context->use_certificate_chain(asio::buffer(identity.certPem), ec);
    }
    if (!ec) {
        context->use_private_key(asio::buffer(identity.keyPem), ssl::context::pem, ec);
    }
    if (ec) {
        error = "TLS: " + ec.message();
        return nullptr;
    }
    return context;
}

// The link is built from the local end of the connection, so it leads back to the address and port
// the client reached, and nothing the client sent is echoed in the page. Content-Length needs
// bytes, which is what size() counts for the UTF-8 text.
std::string plainPage(const tcp::endpoint& local) {
    const std::string url = "https://" + urlHost(local.address().to_string()) + ":" +
                            std::to_string(local.port()) + "/";
    const std::string body =
        "<!doctype html><html lang=\"ko\"><meta charset=\"utf-8\"><title>zelvo</title>"
        "<p>이 주소는 https로만 열립니다: <a href=\"" +
        url + "\">" + url + "</a></p>\n";
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
           "Connection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One connection: the first byte tells TLS from plain HTTP; a TLS one is decrypted into a socket
// pair whose other end the HTTP server serves.
class Session : public std::enable_shared_from_this<Session> {
  public:
    // The stream is built from *context_, so context_ has to be declared before tls_. The inner
    // socket and the timer share the stream's executor, which keeps the whole session on the
    // listener's thread.
    Session(tcp::socket socket, std::shared_ptr<ssl::context> context, http::Server& server,
            std::shared_ptr<const http::Admission> admission, double timeScale)
        : context_(std::move(context)),
          tls_(std::move(socket), *context_),
          inner_(tls_.get_executor()),
          timer_(tls_.get_executor()),
          server_(server),
          admission_(std::move(admission)),
          timeScale_(timeScale) {}

    asio::awaitable<void> run() {
        // Holds the session while the coroutine runs, as the accept loop does not keep it.
        auto self = shared_from_this();
        tcp::socket& raw = tls_.next_layer();
        // One limit covers the wait for the first byte and the handshake together: a client that
        // takes 7 seconds to send anything has 3 left to finish the handshake.
        limit(10s);
        auto [wec] = co_await raw.async_wait(tcp::socket::wait_read, errorsAsValues);
        std::array<unsigned char, 1> first{};
        boost::system::error_code ec = wec;
        if (!ec) {
            // Peeking leaves the byte in the socket, because the handshake has to read the record
            // from its start. A client that closed without sending anything shows up here as an
            // error.
            raw.receive(asio::buffer(first), tcp::socket::message_peek, ec);
        }
        if (ec) {
            co_return;
        }
        if (first[0] != tlsHandshakeRecord) {
            co_await answerPlain();
            co_return;
        }
        auto [hec] = co_await tls_.async_handshake(ssl::stream_base::server, errorsAsValues);
        if (hec) {
            co_return;
        }
        std::array<int, 2> pair{};
        // pair[0] becomes the session's end and pair[1] goes to the HTTP server. Until inner_ has
        // taken pair[0], both are bare descriptors, so a failed assign has to close them by hand.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0) {
            co_return;
        }
        inner_.assign(asio::local::stream_protocol(), pair[0], ec);
        if (ec) {
            ::close(pair[0]);
            ::close(pair[1]);
            co_return;
        }
        // The admission travels with the connection, which is how the server comes to apply the
        // network's host check and gate to it.
        server_.adoptConnection(pair[1], admission_);
        timer_.cancel();  // the HTTP server keeps its own limits from here on
        // Waits for both directions to end, so a client that has finished sending still receives
        // the rest of its answer.
        co_await (toServer() && toClient());
    }

  private:
    // Closes the connection when `limit` (scaled for the tests) passes.
    void limit(std::chrono::steady_clock::duration limit) {
        // Setting a new expiry cancels the wait in progress, whose handler then gets an error and
        // does nothing, so the latest limit replaces the one before. With a timeScale of 0.1, 10
        // seconds become 1.
        timer_.expires_after(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit * timeScale_));
        // The handler owns a reference, so the session exists at least until the timer fires or is
        // cancelled.
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec) {
                self->closeAll();
            }
        });
    }

    // Closing makes pending reads and writes finish with an error, which is how the coroutines
    // waiting on them come to their end. The inner socket may not be open yet, hence the ignored
    // errors.
    void closeAll() {
        boost::system::error_code ignored;
        tls_.next_layer().close(ignored);
        inner_.close(ignored);
    }

    // The request is read (as much as has come) so that closing does not reset the connection
    // before the client has the page.
    asio::awaitable<void> answerPlain() {
        tcp::socket& raw = tls_.next_layer();
        boost::system::error_code ec;
        std::array<char, 8192> scratch{};
        // Without this the read below could block, and with it the one thread that serves the
        // listener's other connections.
        raw.non_blocking(true, ec);
        raw.read_some(asio::buffer(scratch), ec);
        // This call overwrites ec, so a failed read above does not keep the page from being sent.
        const tcp::endpoint local = raw.local_endpoint(ec);
        if (ec) {
            co_return;
        }
        const std::string page = plainPage(local);
        auto [wec, n] = co_await asio::async_write(raw, asio::buffer(page), errorsAsValues);
        (void)n;
        if (wec) {
            co_return;
        }
        // Ends only the sending side: the client sees the end of the page while the loop below
        // goes on discarding its input until it closes, an error occurs or 3 seconds pass.
        raw.shutdown(tcp::socket::shutdown_send, ec);
        limit(3s);
        for (;;) {
            auto [rec, got] = co_await raw.async_read_some(asio::buffer(scratch), errorsAsValues);
            (void)got;
            if (rec) {
                break;
            }
        }
        closeAll();
    }

    // Copies what `from` reads to `to` until a read or a write ends or fails.
    template <class From, class To>
    static asio::awaitable<void> pump(From& from, To& to) {
        // The next read waits until all n bytes of the last one are written, so a slow receiver
        // holds back the sender and no more than one buffer is stored. If a read gives 1,500
        // bytes, just those 1,500 are written, not the whole buffer.
        std::vector<char> buf(pumpBuffer);
        for (;;) {
            auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), errorsAsValues);
            if (ec) {
                break;
            }
            auto [wec, written] =
                co_await asio::async_write(to, asio::buffer(buf.data(), n), errorsAsValues);
            (void)written;
            if (wec) {
                break;
            }
        }
    }

    // When the client stops sending, the server is told by a half-close of the inner socket; the
    // other half stays open for the answer still on its way through toClient.
    asio::awaitable<void> toServer() {
        co_await pump(tls_, inner_);
        boost::system::error_code ignored;
        inner_.shutdown(asio::socket_base::shutdown_send, ignored);
    }

    asio::awaitable<void> toClient() {
        co_await pump(inner_, tls_);
        // The server is done with the connection: what the client still sends is dropped for a
        // moment, then the connection goes.
        boost::system::error_code ignored;
        tls_.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
        // When the limit passes, closeAll ends a read still waiting in toServer, so run can finish
        // even if the client never closes its side.
        limit(3s);
    }

    std::shared_ptr<ssl::context> context_;
    ssl::stream<tcp::socket> tls_;
    asio::local::stream_protocol::socket inner_;
    asio::steady_timer timer_;
    http::Server& server_;
    const std::shared_ptr<const http::Admission> admission_;
    const double timeScale_;
};

}  // namespace

// The state the listener's thread works on, kept behind a pointer so that its address stays the
// same when the owning TlsListener is made. ioc is declared before acceptor because the acceptor
// is built on it and has to be destroyed first.
struct TlsListener::Impl {
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    // Guards context alone; server, admission, timeScale and port are set before the thread starts
    // and not changed afterwards.
    std::mutex mutex;
    std::shared_ptr<ssl::context> context;
    http::Server* server = nullptr;
    std::shared_ptr<const http::Admission> admission;
    double timeScale = 1;
    std::uint16_t port = 0;  // as bound; read from other threads, so never asked of the acceptor
    bool adopted = false;    // the socket is systemd's: it stays open for the next time
    std::thread thread;

    // Returns a copy of the pointer, so a session keeps the context it started with even if
    // setIdentity replaces it a moment later.
    std::shared_ptr<ssl::context> currentContext() {
        const std::lock_guard lock(mutex);
        return context;
    }

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(errorsAsValues);
            // These two errors mean the acceptor was cancelled or closed, so trying again would be
            // pointless.
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
                co_return;
            }
            if (ec) {
                // Other errors, such as running out of file descriptors, may pass. The pause keeps
                // the loop from spinning at full speed while they last.
                asio::steady_timer pause(ioc, 20ms);
                co_await pause.async_wait(errorsAsValues);
                continue;
            }
            boost::system::error_code ignored;
            // Sends small writes at once instead of holding them back to be joined with later
            // ones.
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<Session>(std::move(socket), currentContext(), *server,
                                                     admission, timeScale);
            asio::co_spawn(ioc, session->run(), asio::detached);
        }
    }
};

TlsListener::TlsListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stopping ioc makes run return without waiting for open connections, and after the join no other
// thread touches the Impl. It must not be called on the listener's own thread, which would be
// joining itself.
TlsListener::~TlsListener() {
    impl_->ioc.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    if (impl_->adopted) {
        // Closing it would free its number for any other file, which turning the listener on
        // again would then take for the socket.
        boost::system::error_code ignored;
        impl_->acceptor.release(ignored);
    }
}

std::unique_ptr<TlsListener> TlsListener::open(const Config& config, const Identity& identity,
                                               http::Server& server,
                                               std::shared_ptr<const http::Admission> admission,
                                               std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->context = contextFor(identity, error);
    if (!impl->context) {
        return nullptr;
    }
    impl->server = &server;
    impl->admission = std::move(admission);
    impl->timeScale = config.timeScale;
    boost::system::error_code ec;
    // Used in error messages only; with no bind address and port 29471 it reads *:29471.
    const std::string shown =
        (config.bindAddress.empty() ? std::string("*") : urlHost(config.bindAddress)) + ":" +
        std::to_string(config.port);
    // Reads ec by reference, so ec has to hold the failure before this is called; that is why the
    // listening error is copied into it further down.
    auto fail = [&](std::string_view op) {
        error = "listen tcp " + shown + ": " + std::string(op) + ": " + ec.message();
        return nullptr;
    };
    if (config.adoptedFd >= 0) {
        // The socket's family is its own; assigning it as IPv6 or IPv4 only names the protocol.
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        ::getsockname(config.adoptedFd, reinterpret_cast<sockaddr*>(&addr), &len);
        impl->acceptor.assign(addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), config.adoptedFd,
                              ec);
        if (ec) {
            return fail("socket activation");
        }
        impl->adopted = true;
        impl->port = impl->acceptor.local_endpoint(ec).port();
        if (ec) {
            return fail("getsockname");
        }
    } else {
        tcp::endpoint endpoint;
        if (config.bindAddress.empty()) {
            endpoint = tcp::endpoint(tcp::v6(), config.port);
        } else {
            const auto address = asio::ip::make_address(config.bindAddress, ec);
            if (ec) {
                return fail("address");
            }
            endpoint = tcp::endpoint(address, config.port);
        }
        // Every address, IPv4 ones included, unless one address was asked for.
        const std::optional<bool> v6Only = !config.bindAddress.empty();
        http::Listening listening = http::openListening(impl->acceptor, endpoint, v6Only);
        // The fallback is for a failure to create the socket, and only when no address was asked
        // for. Other failures, such as a port already in use, are reported as they are.
        if (listening.failedAt == "socket" && config.bindAddress.empty()) {
            // No IPv6 on this machine: every IPv4 address instead.
            listening = http::openListening(impl->acceptor, tcp::endpoint(tcp::v4(), config.port));
        }
        if (!listening.ok()) {
            ec = listening.error;
            return fail(listening.failedAt);
        }
        impl->port = listening.port;
    }
    // The accept loop is queued before the thread starts, because run returns at once when it has
    // nothing to do.
    asio::co_spawn(impl->ioc, impl->acceptLoop(), asio::detached);
    // The thread gets a plain pointer, since impl is moved into the TlsListener below; the Impl
    // itself stays where it is, and the destructor joins the thread before freeing it.
    Impl* running = impl.get();
    impl->thread = std::thread([running] { running->ioc.run(); });
    return std::unique_ptr<TlsListener>(new TlsListener(std::move(impl)));
}

bool TlsListener::setIdentity(const Identity& identity, std::string& error) {
    // The context is built before the lock is taken, so the accept loop waits only for the swap.
    // On failure the old context stays in use; on success connections accepted from then on get
    // the new certificate.
    auto context = contextFor(identity, error);
    if (!context) {
        return false;
    }
    const std::lock_guard lock(impl_->mutex);
    impl_->context = std::move(context);
    return true;
}

std::uint16_t TlsListener::port() const {
    return impl_->port;
}

}  // namespace zelvo::lan
