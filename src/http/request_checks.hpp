// The checks a request passes before any handler sees it: the Host header (or the authority of an
// absolute-form target), the target's syntax and canonical form, and whether the body's framing
// can be trusted. Plain types only, so that they are tested without a server.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "http/routing.hpp"

namespace zelvo::http {

// Whether the Host header names this server: 127.0.0.1 or localhost with the bound port (which
// may be left out only when it is 80). Anything else may be a DNS-rebinding page.
bool hostAllowed(std::string_view host, std::uint16_t port);

// A request target taken apart: origin-form ("/path?query") or absolute-form
// ("http://host/path?query"). nullopt for any other form, the asterisk included.
struct Target {
    std::optional<std::string> authority;  // of an absolute-form target
    std::string path;                      // raw, still percent-encoded
    std::string query;
};
std::optional<Target> splitTarget(std::string_view target);

// Whether the request's body framing can be trusted, given the values of its Transfer-Encoding
// fields in order. A Transfer-Encoding that does not end in one "chunked", or one on an HTTP/1.0
// request (version 10), leaves the body's end unknown: reading on would take the body for the
// next request.
bool framingSound(std::span<const std::string_view> transferEncodings, unsigned version);

// What passed the screen: the decoded, canonical path and the raw query.
struct Admitted {
    std::string path;
    std::string query;
};

// The parts of a request head the screen looks at.
struct Head {
    std::string_view target;
    std::span<const std::string_view> hosts;  // every Host field's value
};

// Checks that come before routing: the Host header (or an absolute-form target's authority), the
// target's syntax and its canonical form. Returns the reply when the request goes no further: a
// refusal, or the redirect to the canonical path.
std::variant<Reply, Admitted> screen(const Head& head, std::uint16_t port);
// The same with another rule for the Host header (the network listener's names).
using HostRule = std::function<bool(std::string_view host)>;
std::variant<Reply, Admitted> screen(const Head& head, const HostRule& hostOk);

// The request as handlers see it.
Request admit(std::string_view method, Admitted admitted,
              std::optional<std::uint64_t> contentLength);

}  // namespace zelvo::http
