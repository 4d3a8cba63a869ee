/*
 * Builds replies, picks the handler for a path and reads the header values that handlers act on.
 * Header names are compared through one case-blind function, which the reply's methods and the
 * preference parser share. The router compares plain strings and decodes nothing itself, so a path
 * has to be decoded and in canonical form before it is matched. Routes are added before matching
 * starts, because match hands out pointers into the router's own storage. The two field parsers
 * work on views of the caller's text and skip a malformed member instead of rejecting the whole
 * value.
 */
#include "http/routing.hpp"

#include <algorithm>
#include <cctype>

#include "sys/paths.hpp"

namespace zelvo::http {

// --- Reply -----------------------------------------------------------------------------------

bool sameName(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal takes its length from `a` alone and would
    // read past a shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void Reply::set(std::string_view name, std::string value) {
    // A header already present keeps its place and its spelling and only its value changes, so
    // setting a name twice leaves one header.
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
            // Points into the headers vector: a later set() that adds a header may leave it
            // dangling.
            return &h.value;
        }
    }
    return nullptr;
}

void sendError(Reply& reply, int status, std::string_view text) {
    // A length stated for an earlier body would not fit the new text.
    std::erase_if(reply.headers,
                  [](const Header& h) { return sameName(h.name, "Content-Length"); });
    reply.set("Content-Type", "text/plain; charset=utf-8");
    reply.set("X-Content-Type-Options", "nosniff");
    reply.status = status;
    std::string body(text);
    body += '\n';
    reply.setBody(std::move(body));
}

bool refusedUnlessRead(const Request& request, Reply& reply) {
    if (request.method == "GET" || request.method == "HEAD") {
        return false;
    }
    reply.set("Allow", "GET, HEAD");
    sendError(reply, 405, "405 method not allowed");
    return true;
}

// --- Router and paths ------------------------------------------------------------------------

void Router::add(std::string path, Handler handler, std::size_t bodyLimit) {
    routes_.emplace_back(std::move(path), std::move(handler));
    // Only exact routes raise this; prefix routes and the fallback state no limit.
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
        // A prefix is plain text, so "/api" also claims "/apix". With "/a/" and "/a/b/", the path
        // "/a/b/c" goes to the second, 5 characters against 3. Of two equal prefixes the later
        // wins, of two equal exact routes the first.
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
        // Both digits must lie inside the path: "%4" has size 2 and fails here.
        if (i + 2 >= path.size()) {
            return std::nullopt;
        }
        const int hi = hexValue(path[i + 1]);
        const int lo = hexValue(path[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        // Decodes in one pass: "%2F" gives 2 * 16 + 15 = 47, a '/', and "%2541" gives "%41", which
        // is not decoded again.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

namespace {

bool isListSpace(char c) {
    return c == ' ' || c == '\t';
}

void skipListSpace(std::string_view& s) {
    while (!s.empty() && isListSpace(s.front())) {
        s.remove_prefix(1);
    }
}

// The opaque part of an entity tag, its quotes included; nullopt when `tag` is not one.
std::optional<std::string_view> opaqueTag(std::string_view tag) {
    if (tag.starts_with("W/")) {
        tag.remove_prefix(2);
    }
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') {
        return std::nullopt;
    }
    return tag;
}

}  // namespace

bool noneMatchHits(std::string_view ifNoneMatch, std::string_view etag) {
    const auto ours = opaqueTag(etag);
    std::string_view rest = ifNoneMatch;
    for (;;) {
        skipListSpace(rest);
        if (rest.empty()) {
            return false;
        }
        std::size_t end = 0;
        if (rest.front() == '*') {
            end = 1;
        } else {
            // A tag runs to its closing quote: its opaque part may hold a comma.
            const std::size_t open = rest.starts_with("W/") ? 2 : 0;
            if (open < rest.size() && rest[open] == '"') {
                const std::size_t close = rest.find('"', open + 1);
                // An unclosed quote takes the rest of the value, which opaqueTag then turns down.
                end = close == std::string_view::npos ? rest.size() : close + 1;
            } else {
                end = std::min(rest.find(','), rest.size());
            }
        }
        const std::string_view member = rest.substr(0, end);
        rest.remove_prefix(end);
        skipListSpace(rest);
        const bool wellFormed = rest.empty() || rest.front() == ',';
        // `ours` is tested first because two empty optionals compare equal, and a malformed member
        // would then match a malformed `etag`.
        if (wellFormed && (member == "*" || (ours && opaqueTag(member) == ours))) {
            return true;
        }
        // Stray text after a closing quote spoils that member only; reading goes on after the next
        // comma.
        const std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(comma + 1);
    }
}

bool prefers(std::string_view prefer, std::string_view name, std::string_view value) {
    const auto trim = [](std::string_view s) {
        skipListSpace(s);
        while (!s.empty() && isListSpace(s.back())) {
            s.remove_suffix(1);
        }
        return s;
    };
    while (!prefer.empty()) {
        const std::size_t comma = std::min(prefer.find(','), prefer.size());
        std::string_view item = prefer.substr(0, comma);
        // The last item has no comma, so the cut is held to the size and leaves the view empty,
        // which ends the loop.
        prefer.remove_prefix(std::min(comma + 1, prefer.size()));
        item = item.substr(0, std::min(item.find(';'), item.size()));
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            // A preference without "=" cannot match, even when `value` is empty.
            continue;
        }
        std::string_view v = trim(item.substr(eq + 1));
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
            v = v.substr(1, v.size() - 2);
        }
        if (sameName(trim(item.substr(0, eq)), name) && sameName(v, value)) {
            return true;
        }
    }
    return false;
}

}  // namespace zelvo::http
