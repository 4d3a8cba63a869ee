/*
 * Decides from a request's head alone whether it may go on to routing, and otherwise builds the
 * reply that ends it. The screen takes the target apart, applies a host rule to its authority or
 * to the Host value, decodes the path and compares it with its canonical form; what is left
 * becomes a Request through admit. The framing check stands apart from the screen and looks only
 * at the Transfer-Encoding values and the version. Nothing here keeps state between calls.
 */
#include "http/request_checks.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace zelvo::http {

namespace {

// Escapes a path for a Location header: unreserved characters, sub-delimiters, ':', '@' and '/'
// stay, everything else becomes %XX.
std::string escapePath(std::string_view path) {
    static constexpr std::string_view keep = "-._~!$&'()*+,;=:@/";
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        // isalnum is undefined for a negative char, and the shift below needs the plain byte
        // value.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 || keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            // The path comes in decoded, so '%' and '?' must be escaped again, or the client would
            // read them as an escape or as the start of the query. A space, 0x20, gives the digits
            // 2 and 0: "%20".
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

Reply badRequest() {
    Reply reply;
    sendError(reply, 400, "400 Bad Request");
    // A malformed head also ends the connection, unlike the host refusal, which leaves `close`
    // unset.
    reply.close = true;
    return reply;
}

Reply hostRefusal() {
    Reply reply;
    sendError(reply, 403, R"({"error":"host"})");
    return reply;
}

Reply redirect(std::string_view canonical, std::string_view query) {
    Reply reply;
    reply.status = 301;
    std::string location = escapePath(canonical);
    if (!query.empty()) {
        location += '?';
        location += query;
    }
    reply.set("Location", location);
    reply.set("Content-Type", "text/html; charset=utf-8");
    reply.setBody("<a href=\"" + location + "\">Moved Permanently</a>.\n");
    return reply;
}

bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Calls `visit` with each token of a comma-separated list, read as the request parser reads it:
// empty elements are skipped, and the list ends at the first character that cannot continue it.
template <class Visit>
void forEachToken(std::string_view list, Visit visit) {
    // Set once a token has been read: a second token with no comma before it ends the list, so "a
    // b" yields only "a", while "a,,b" yields both.
    bool needComma = false;
    std::size_t i = 0;
    for (;;) {
        while (i < list.size() && (list[i] == ' ' || list[i] == '\t')) {
            ++i;
        }
        if (i == list.size()) {
            return;
        }
        if (isTokenChar(list[i])) {
            if (needComma) {
                return;
            }
            const std::size_t start = i;
            while (i < list.size() && isTokenChar(list[i])) {
                ++i;
            }
            visit(list.substr(start, i - start));
            needComma = true;
        } else if (list[i] == ',') {
            needComma = false;
            ++i;
        } else {
            return;
        }
    }
}

}  // namespace

bool hostAllowed(std::string_view host, std::uint16_t port) {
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
    // Parsed wider than a port, so 65616 does not wrap round to 80. The whole text must be digits:
    // "80x" stops early, and an empty port is an error.
    unsigned value = 0;
    const auto [end, ec] =
        std::from_chars(portText->data(), portText->data() + portText->size(), value);
    return ec == std::errc() && end == portText->data() + portText->size() && !portText->empty() &&
           value == port;
}

std::optional<Target> splitTarget(std::string_view target) {
    Target t;
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size() && sameName(target.substr(0, scheme.size()), scheme)) {
            target.remove_prefix(scheme.size());
            const std::size_t end = std::min(target.find('/'), target.find('?'));
            t.authority = std::string(target.substr(0, end));
            target = end == std::string_view::npos ? std::string_view() : target.substr(end);
            if (target.empty() || target.front() == '?') {
                t.path.push_back('/');
            }
            break;
        }
    }
    if (t.path.empty() && (target.empty() || target.front() != '/')) {
        return std::nullopt;
    }
    const std::size_t q = target.find('?');
    t.path += target.substr(0, q);
    if (q != std::string_view::npos) {
        t.query = std::string(target.substr(q + 1));
    }
    return t;
}

bool framingSound(std::span<const std::string_view> transferEncodings, unsigned version) {
    std::size_t chunked = 0;
    bool lastChunked = false;
    for (const std::string_view value : transferEncodings) {
        // Reset for each field, so the verdict rests on the last one: "gzip" then "chunked" passes
        // at version 11, "chunked" then "gzip" does not.
        lastChunked = false;
        forEachToken(value, [&](std::string_view coding) {
            lastChunked = sameName(coding, "chunked");
            chunked += lastChunked ? 1 : 0;
        });
    }
    return transferEncodings.empty() || (version >= 11 && lastChunked && chunked == 1);
}

std::variant<Reply, Admitted> screen(const Head& head, std::uint16_t port) {
    return screen(head, [port](std::string_view host) { return hostAllowed(host, port); });
}

std::variant<Reply, Admitted> screen(const Head& head, const HostRule& hostOk) {
    if (head.hosts.size() > 1) {
        return badRequest();
    }
    auto target = splitTarget(head.target);
    if (!target) {
        return badRequest();
    }
    // An absolute-form target names the host itself, and the Host header is then ignored.
    if (target->authority ? !hostOk(*target->authority)
                          : head.hosts.empty() || !hostOk(head.hosts.front())) {
        return hostRefusal();
    }
    auto decoded = percentDecode(target->path);
    if (!decoded) {
        return badRequest();
    }
    const std::string canonical = canonicalPath(*decoded);
    // The comparison is with the decoded path, so "/a/%2e%2e/b" is redirected just like "/a/../b",
    // while "/%61" goes on as "/a" without a redirect.
    if (canonical != *decoded) {
        return redirect(canonical, target->query);
    }
    return Admitted{std::move(*decoded), std::move(target->query)};
}

Request admit(std::string_view method, Admitted admitted,
              std::optional<std::uint64_t> contentLength) {
    // The remaining fields keep their defaults, `network` = false included, for the caller to set.
    Request request;
    request.method = std::string(method);
    request.path = std::move(admitted.path);
    request.query = std::move(admitted.query);
    request.contentLength = contentLength;
    return request;
}

}  // namespace zelvo::http
