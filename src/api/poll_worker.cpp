#include "api/poll_worker.hpp"

#include <memory>
#include <string>

namespace zelvo {

http::Handler servePollWorker() {
    static const auto body = std::make_shared<const std::string>(resources::pollWorkerScript);
    return [](const http::Request& request) -> std::unique_ptr<http::Exchange> {
        http::Reply reply;
        reply.set("Cache-Control", "no-store");
        reply.set("X-Content-Type-Options", "nosniff");
        if (http::refusedUnlessRead(request, reply)) {
            return std::make_unique<http::SimpleExchange>(std::move(reply));
        }
        reply.set("Content-Type", "text/javascript; charset=utf-8");
        // A worker runs under the policy of its own script: it may ask this server and nothing
        // else.
        reply.set("Content-Security-Policy", "default-src 'none'; connect-src 'self'");
        reply.body = body;
        return std::make_unique<http::SimpleExchange>(std::move(reply));
    };
}

}  // namespace zelvo
