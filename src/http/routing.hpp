// The plain types of the HTTP layer that handlers see: requests, replies, exchanges, handlers,
// the router and request paths. Nothing here needs Boost.Beast, so the handlers and their tests
// build without it; the server that drives these types is in http.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo::http {

// Header names (and host names) compare without regard to ASCII case.
bool sameName(std::string_view a, std::string_view b);

struct Header {
    std::string name;
    std::string value;
};

struct Reply {
    int status = 200;
    std::vector<Header> headers;              // in the order they were first set
    std::shared_ptr<const std::string> body;  // null for an empty body
    bool close = false;                       // add "Connection: close" and close after sending

    void set(std::string_view name, std::string value);
    const std::string* find(std::string_view name) const;
    void setBody(std::string text) { body = std::make_shared<const std::string>(std::move(text)); }
    std::string_view bodyView() const {
        return body ? std::string_view(*body) : std::string_view();
    }
};

// The server's plain-text error reply: drops Content-Length, sets the plain-text type and
// "nosniff", the status, and the text plus a line feed as the body. Other headers stay.
void sendError(Reply& reply, int status, std::string_view text);

struct Request {
    std::string method;                          // as sent, case preserved
    std::string path;                            // percent-decoded, without the query
    std::string query;                           // raw, without "?"
    std::optional<std::uint64_t> contentLength;  // of the body, when the request states it
    // The conditional and preference fields that handlers answer, every line of each joined by
    // ", " as a list field allows; empty when absent.
    std::string ifNoneMatch{};
    std::string prefer{};
    // Came through the network listener (whatever the peer's address), not the loopback one.
    bool network = false;
    // The headers that the network's admission looks at; empty when absent.
    std::string host{};
    std::string origin{};
    std::string cookie{};  // every Cookie field, joined with "; "
};

// A resource that is only read: for any method but GET and HEAD, `reply` becomes the plain-text
// 405 with "Allow: GET, HEAD", and the answer is true.
bool refusedUnlessRead(const Request& request, Reply& reply);

// One request/reply exchange. The server streams the request body into onBody as it arrives and
// then asks for the reply; the exchange is destroyed only once that reply has been written. A
// handler that ignores the body returns false at once; the server then discards the rest of the
// body.
class Exchange {
  public:
    virtual ~Exchange() = default;
    // Returns false when no more body bytes are wanted. If the body then still goes on, the
    // server closes the connection after the reply.
    // Whether the body is wanted at all. A request whose exchange wants none, and whose client
    // waits for "100 Continue" before sending it, is answered at once and the connection closed.
    virtual bool wantsBody() const { return false; }
    virtual bool onBody(std::string_view chunk) {
        (void)chunk;
        return false;
    }
    // The body has ended (or onBody declined more). Builds the reply.
    virtual Reply finish() = 0;
    // Whether finish() may wait (for a disk flush, another thread's work). Such a reply is built
    // on a thread of its own, so that the serving threads go on answering other connections.
    virtual bool finishWaits() const { return false; }
};

// Makes the exchange for one request. Called on a server thread; must not block for long.
using Handler = std::function<std::unique_ptr<Exchange>(const Request&)>;

// An exchange for handlers that need no body.
class SimpleExchange final : public Exchange {
  public:
    explicit SimpleExchange(Reply reply) : reply_(std::move(reply)) {}
    Reply finish() override { return std::move(reply_); }

  private:
    Reply reply_;
};

// Exact-path routes, prefix routes (every path that begins with the prefix; the longest prefix
// wins) and one catch-all for every path no route claims. An exact route wins
// over a prefix.
class Router {
  public:
    // `bodyLimit`: the most body bytes the route's handler takes.
    void add(std::string path, Handler handler, std::size_t bodyLimit = 0);
    void addPrefix(std::string prefix, Handler handler);
    void fallback(Handler handler);
    const Handler* match(std::string_view path) const;
    // The largest body any route takes.
    std::size_t largestBody() const { return largestBody_; }

  private:
    std::vector<std::pair<std::string, Handler>> routes_;
    std::vector<std::pair<std::string, Handler>> prefixes_;
    Handler fallback_;
    std::size_t largestBody_ = 0;
};

// The canonical form of a request path: the path cleaned as a rooted one (see cleanPath), its
// trailing slash kept. Equal to the input when no redirect is needed.
std::string canonicalPath(std::string_view path);

// Whether an If-None-Match field value matches the entity tag `etag` (quoted, optionally W/): "*",
// or a list member equal to it under the weak comparison (W/ ignored on both sides), as a GET or
// HEAD compares. A malformed member matches nothing; the members after it are still read.
bool noneMatchHits(std::string_view ifNoneMatch, std::string_view etag);

// Whether a Prefer field value asks for `name`=`value` (tokens compared without regard to case,
// the value possibly quoted, parameters after ";" ignored).
bool prefers(std::string_view prefer, std::string_view name, std::string_view value);

// Percent-decodes a path; nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view path);

}  // namespace zelvo::http
