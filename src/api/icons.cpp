#include "api/icons.hpp"

#include <memory>
#include <string>
#include <utility>

namespace zelvo {
namespace {

// The headers are written directly in their fixed order: an icon reply is complete at creation
// and never merged with other headers.
http::Reply iconReply(std::string contentType, std::shared_ptr<const std::string> body) {
    http::Reply reply;
    reply.status = 200;
    reply.headers = {
        {"Content-Type", std::move(contentType)},
        {"Cache-Control", "public, max-age=86400"},
        {"X-Content-Type-Options", "nosniff"},
    };
    reply.body = std::move(body);
    return reply;
}

// Every request gets a copy of one prepared reply; the body is shared, never copied.
http::Handler iconHandler(http::Reply prepared) {
    return [prepared = std::move(prepared)](const http::Request&) {
        return std::make_unique<http::SimpleExchange>(prepared);
    };
}

}  // namespace

http::Handler serveFaviconSVG() {
    static const auto body = std::make_shared<const std::string>(resources::faviconSVG);
    return iconHandler(iconReply("image/svg+xml", body));
}

http::Handler serveFaviconICO() {
    static const auto body = std::make_shared<const std::string>(resources::faviconICO);
    return iconHandler(iconReply("image/x-icon", body));
}

http::Handler serveIcon192PNG() {
    static const auto body = std::make_shared<const std::string>(resources::icon192PNG);
    return iconHandler(iconReply("image/png", body));
}

http::Handler serveIcon512PNG() {
    static const auto body = std::make_shared<const std::string>(resources::icon512PNG);
    return iconHandler(iconReply("image/png", body));
}

http::Handler serveAppleTouchIcon() {
    static const auto body = std::make_shared<const std::string>(resources::appleTouchIconPNG);
    return iconHandler(iconReply("image/png", body));
}

// The manifest names the icons and holds no board data, so it is cached like them.
http::Handler serveManifest() {
    static const auto body = std::make_shared<const std::string>(resources::webManifest);
    return iconHandler(iconReply("application/manifest+json", body));
}

}  // namespace zelvo
