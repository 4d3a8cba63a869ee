#include "api/page.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "json/json.hpp"
#include "sys/interrupted.hpp"
#include "sys/version.hpp"

namespace zelvo {

namespace {

struct Placeholder {
    std::string_view name;
    std::string value;
};

// Copies the template once, each placeholder replaced by its value where it stands. A value is
// never scanned again, so a data path that holds a placeholder's name arrives as it is.
std::string substitute(std::string_view text, const std::array<Placeholder, 4>& placeholders) {
    std::string out;
    out.reserve(text.size() + 256);
    std::size_t copied = 0;
    std::size_t at = 0;
    while ((at = text.find("__", at)) != std::string_view::npos) {
        const auto found =
            std::find_if(placeholders.begin(), placeholders.end(),
                         [&](const Placeholder& p) { return text.substr(at).starts_with(p.name); });
        if (found == placeholders.end()) {
            ++at;
            continue;
        }
        out.append(text.substr(copied, at - copied));
        out += found->value;
        at += found->name.size();
        copied = at;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::optional<std::string> makePageNonce() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = sys::retryOnInterrupt(
            [&] { return getrandom(bytes.data() + got, bytes.size() - got, 0); });
        if (n < 0) {
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string nonce;
    nonce.reserve(32);
    for (const unsigned char b : bytes) {
        nonce += digits[b >> 4];
        nonce += digits[b & 15];
    }
    return nonce;
}

namespace {

// The template with "__NONCE__" replaced by the nonce and "__DATAPATH__", "__CORRUPT__",
// "__VERSION__" by the values as JSON strings, every occurrence, in one pass over the template:
// what a value holds is never substituted again.
std::string buildPage(std::string_view pageTemplate, std::string_view nonce,
                      std::string_view dataPath, std::string_view corruptNotice,
                      std::string_view version) {
    return substitute(pageTemplate, {{
                                        {"__NONCE__", std::string(nonce)},
                                        {"__DATAPATH__", json::quote(dataPath)},
                                        {"__CORRUPT__", json::quote(corruptNotice)},
                                        {"__VERSION__", json::quote(version)},
                                    }});
}

std::string contentSecurityPolicy(std::string_view nonce) {
    std::string csp =
        "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; script-src 'nonce-";
    csp += nonce;
    csp += "'; connect-src 'self'; worker-src 'self'; manifest-src 'self'; base-uri 'none'; "
           "form-action 'none'";
    return csp;
}

}  // namespace

http::Handler servePage(std::string_view nonce, std::string_view dataPath,
                        std::string_view corruptNotice) {
    // Every input is fixed for the life of the process, so the page is built once and shared.
    auto page = std::make_shared<const std::string>(
        buildPage(resources::pageTemplate, nonce, dataPath, corruptNotice, version));
    auto csp = contentSecurityPolicy(nonce);
    return [page, csp](const http::Request& request) -> std::unique_ptr<http::Exchange> {
        http::Reply reply;
        if (request.path != "/") {
            http::sendError(reply, 404, "404 page not found");
            return std::make_unique<http::SimpleExchange>(std::move(reply));
        }
        reply.set("Content-Type", "text/html; charset=utf-8");
        reply.set("Cache-Control", "no-store");
        reply.set("X-Content-Type-Options", "nosniff");
        reply.set("Content-Security-Policy", csp);
        reply.body = page;
        return std::make_unique<http::SimpleExchange>(std::move(reply));
    };
}

}  // namespace zelvo
