#include "api/history_api.hpp"

#include <charconv>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/activity.hpp"

namespace zelvo {

namespace {

constexpr std::string_view itemPrefix = "/api/history/";

http::Reply jsonReply() {
    http::Reply reply;
    reply.set("Content-Type", "application/json");
    reply.set("Cache-Control", "no-store");
    return reply;
}

http::Reply methodNotAllowed() {
    http::Reply reply = jsonReply();
    reply.set("Allow", "GET");
    http::sendError(reply, 405, R"({"error":"method"})");
    return reply;
}

http::Reply notFound() {
    http::Reply reply = jsonReply();
    http::sendError(reply, 404, R"({"error":"not found"})");
    return reply;
}

// A revision as the listing writes it: decimal digits, no sign or leading zero.
std::optional<std::int64_t> parseRev(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    std::int64_t rev = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rev);
    if (ec != std::errc() || end != text.data() + text.size() || text[0] == '-') {
        return std::nullopt;
    }
    return rev;
}

// The history answers once its writer has recorded what is queued, and reads its file under the
// writer's lock: the reply is built off the serving threads (see Exchange::finishWaits).
class WaitingExchange final : public http::Exchange {
  public:
    explicit WaitingExchange(std::function<http::Reply()> answer) : answer_(std::move(answer)) {}
    bool finishWaits() const override { return true; }
    http::Reply finish() override { return answer_(); }

  private:
    std::function<http::Reply()> answer_;
};

http::Reply answerItem(History& history, std::string_view name) {
    if (name == "deleted") {
        http::Reply reply = jsonReply();
        reply.setBody(history.deletedJson());
        return reply;
    }
    const auto rev = parseRev(name);
    if (!rev) {
        return notFound();
    }
    auto body = history.read(*rev);
    if (!body) {
        return notFound();
    }
    http::Reply reply = jsonReply();
    reply.setBody(std::move(*body));
    return reply;
}

}  // namespace

http::Handler serveHistoryList(History& history) {
    return [&history](const http::Request& request) -> std::unique_ptr<http::Exchange> {
        touchActivity();
        if (request.method != "GET") {
            return std::make_unique<http::SimpleExchange>(methodNotAllowed());
        }
        return std::make_unique<WaitingExchange>([&history] {
            http::Reply reply = jsonReply();
            reply.setBody(history.versionsJson());
            return reply;
        });
    };
}

http::Handler serveHistoryItem(History& history) {
    return [&history](const http::Request& request) -> std::unique_ptr<http::Exchange> {
        touchActivity();
        if (request.method != "GET") {
            return std::make_unique<http::SimpleExchange>(methodNotAllowed());
        }
        std::string name = request.path.substr(itemPrefix.size());
        return std::make_unique<WaitingExchange>(
            [&history, name = std::move(name)] { return answerItem(history, name); });
    };
}

}  // namespace zelvo
