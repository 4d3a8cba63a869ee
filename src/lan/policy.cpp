#include "lan/policy.hpp"

#include <array>

namespace zelvo::lan {

namespace {

// What an unpaired device may load: the pairing page and the icons its browser asks for, with the
// app manifest that names them (browsers fetch icons for the home screen without cookies). None
// of them holds anything of the board.
constexpr std::array<std::string_view, 7> openPaths = {
    "/pair",         "/favicon.svg",          "/favicon.ico",         "/icon-192.png",
    "/icon-512.png", "/apple-touch-icon.png", "/manifest.webmanifest"};

bool isWrite(std::string_view method) {
    return method != "GET" && method != "HEAD";
}

http::Reply refusal(int status, std::string_view json) {
    http::Reply reply;
    reply.set("Cache-Control", "no-store");
    http::sendError(reply, status, json);
    return reply;
}

http::Reply notPairedPage() {
    http::Reply reply;
    reply.status = 401;
    reply.set("Content-Type", "text/html; charset=utf-8");
    reply.set("Cache-Control", "no-store");
    reply.set("X-Content-Type-Options", "nosniff");
    reply.set("Content-Security-Policy", "default-src 'none'");
    reply.setBody(
        "<!doctype html><html lang=\"ko\"><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>zelvo: 연결되지 않은 기기</title>"
        "<h1>이 기기는 아직 연결되지 않았습니다</h1>"
        "<p>데스크톱의 zelvo 보드에서 \"휴대폰\" 단추를 누르고, 나타난 QR 코드를 이 기기의 "
        "카메라로 찍으세요.</p>\n");
    return reply;
}

}  // namespace

std::optional<std::string_view> deviceCookie(std::string_view header) {
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) {
            pair.remove_prefix(1);
        }
        while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) {
            pair.remove_suffix(1);
        }
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == deviceCookieName) {
            return pair.substr(eq + 1);
        }
    }
    return std::nullopt;
}

bool loopbackOnly(std::string_view path) {
    return path == "/api/lan" || path.starts_with("/api/lan/");
}

std::optional<http::Reply> admitFromNetwork(const http::Request& request,
                                            const std::function<bool(std::string_view)>& known) {
    if (loopbackOnly(request.path)) {
        return refusal(403, R"({"error":"loopback only"})");
    }
    // Host has passed the screen, so this is the listener's own origin as the browser names it.
    if (isWrite(request.method) && request.origin != "https://" + request.host) {
        return refusal(403, R"({"error":"origin"})");
    }
    for (const std::string_view open : openPaths) {
        if (request.path == open) {
            return std::nullopt;
        }
    }
    const auto token = deviceCookie(request.cookie);
    if (token && known(*token)) {
        return std::nullopt;
    }
    if (request.path == "/api" || request.path.starts_with("/api/")) {
        return refusal(401, R"({"error":"not paired"})");
    }
    return notPairedPage();
}

}  // namespace zelvo::lan
