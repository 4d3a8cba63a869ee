#include "http/routing.hpp"

#include <algorithm>
#include <cctype>

#include "sys/paths.hpp"

namespace zelvo::http {

// --- Reply -----------------------------------------------------------------------------------

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void Reply::set(std::string_view name, std::string value) {
    for (Header& h : headers) {
        if (sameName(h.name, name)) {
            h.value = std::move(value);
            return;
        }
    }
    headers.push_back({std::string(name), std::move(value)});
}

const std::string* Reply::find(std::string_view name) const {
    for (const Header& h : headers) {
        if (sameName(h.name, name)) {
            return &h.value;
        }
    }
    return nullptr;
}

void sendError(Reply& reply, int status, std::string_view text) {
    std::erase_if(reply.headers,
                  [](const Header& h) { return sameName(h.name, "Content-Length"); });
    reply.set("Content-Type", "text/plain; charset=utf-8");
    reply.set("X-Content-Type-Options", "nosniff");
    reply.status = status;
    std::string body(text);
    body += '\n';
    reply.setBody(std::move(body));
}

// --- Router and paths ------------------------------------------------------------------------

void Router::add(std::string path, Handler handler, std::size_t bodyLimit) {
    routes_.emplace_back(std::move(path), std::move(handler));
    largestBody_ = std::max(largestBody_, bodyLimit);
}

void Router::addPrefix(std::string prefix, Handler handler) {
    prefixes_.emplace_back(std::move(prefix), std::move(handler));
}

void Router::fallback(Handler handler) {
    fallback_ = std::move(handler);
}

const Handler* Router::match(std::string_view path) const {
    for (const auto& [route, handler] : routes_) {
        if (route == path) {
            return &handler;
        }
    }
    const Handler* longest = nullptr;
    std::size_t longestSize = 0;
    for (const auto& [prefix, handler] : prefixes_) {
        if (path.starts_with(prefix) && prefix.size() >= longestSize) {
            longest = &handler;
            longestSize = prefix.size();
        }
    }
    if (longest != nullptr) {
        return longest;
    }
    return fallback_ ? &fallback_ : nullptr;
}

std::string canonicalPath(std::string_view path) {
    // A request path is always rooted: ".." never climbs above "/".
    std::string out = cleanPath(std::string("/").append(path));
    // A trailing slash names a directory-like path and stays.
    if (!path.empty() && path.back() == '/' && out != "/") {
        out += '/';
    }
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        if (i + 2 >= path.size()) {
            return std::nullopt;
        }
        const int hi = hexValue(path[i + 1]);
        const int lo = hexValue(path[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace zelvo::http
