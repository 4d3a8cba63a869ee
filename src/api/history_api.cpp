/*
 * Answers the history routes with JSON replies marked no-store. A handler stamps the activity time
 * first, so even a refused request counts, then turns away methods other than GET with 405. For a
 * GET it returns an exchange holding a closure, and the history is not touched until finish() runs
 * that closure to build the listing, the trash or one recorded document. The closures hold the
 * History by reference, so it must outlive the handlers and their exchanges.
 */
#include "api/history_api.hpp"

#include <charconv>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/activity.hpp"
#include "sys/wall_clock.hpp"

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
    // "0" passes but "007" does not, so each revision has just one spelling in a path.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    std::int64_t rev = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rev);
    // from_chars stops at the first non-digit, so "12x" leaves end short of the text, and a number
    // too big for 64 bits sets ec. It does accept a minus sign, hence the separate test for "-5".
    if (ec != std::errc() || end != text.data() + text.size() || text[0] == '-') {
        return std::nullopt;
    }
    return rev;
}

std::string isoTime(std::int64_t ns) {
    // Rounds down on both sides of 1970: -1 ns gives 0 - 1 = -1 second, where plain division would
    // give 0.
    const std::time_t seconds =
        static_cast<std::time_t>(ns >= 0 ? ns / 1'000'000'000 : (ns + 1) / 1'000'000'000 - 1);
    return sys::isoUtcSeconds(seconds);
}

void appendNumber(std::string& out, std::int64_t v) {
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room and ec needs no check.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    static_cast<void>(ec);
    out.append(digits, end);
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
    // Tested before the number is parsed, since parseRev would refuse the word and the answer
    // would be 404.
    if (name == "deleted") {
        http::Reply reply = jsonReply();
        reply.setBody(deletedJson(history));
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
            reply.setBody(versionsJson(history));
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
        // "/api/history/12" leaves "12". The path must start with the prefix, as substr throws on
        // a shorter one. The closure owns this copy, so it does not depend on the request when it
        // runs later.
        std::string name = request.path.substr(itemPrefix.size());
        return std::make_unique<WaitingExchange>(
            [&history, name = std::move(name)] { return answerItem(history, name); });
    };
}

std::string versionsJson(History& history) {
    const std::vector<History::Version> versions = history.versions();
    std::string out = "{\"versions\":[";
    out.reserve(out.size() + versions.size() * 110);
    // Walks from the back to list the newest first. The test comes before the decrement, so the
    // body sees size - 1 down to 0, and an empty list is skipped without the unsigned index
    // wrapping.
    for (std::size_t i = versions.size(); i-- > 0;) {
        const History::Version& e = versions[i];
        out += "{\"rev\":";
        appendNumber(out, e.rev);
        out += ",\"time\":\"";
        out += isoTime(e.timeNs);
        out += "\",\"tasks\":";
        appendNumber(out, static_cast<std::int64_t>(e.tasks));
        out += ",\"bytes\":";
        appendNumber(out, static_cast<std::int64_t>(e.bytes));
        out += ",\"added\":";
        appendNumber(out, static_cast<std::int64_t>(e.added));
        out += ",\"deleted\":";
        appendNumber(out, static_cast<std::int64_t>(e.deleted));
        out += ",\"changed\":";
        appendNumber(out, static_cast<std::int64_t>(e.changed));
        // Index 0 is written last here, so it is the entry without a comma.
        out += i == 0 ? "}" : "},";
    }
    out += "]}";
    return out;
}

std::string deletedJson(History& history) {
    const std::vector<History::Deleted> items = history.deleted();
    std::string out = "{\"tasks\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const History::Deleted& d = items[i];
        out += i == 0 ? "{\"task\":" : ",{\"task\":";
        // Goes in unquoted and unescaped, so it must already be JSON text, as must a non-empty
        // `after` below.
        out += d.task;
        out += ",\"deletedAt\":\"";
        out += isoTime(d.deletedNs);
        out += "\",\"rev\":";
        appendNumber(out, d.rev);
        out += ",\"after\":";
        out += d.after.empty() ? "null" : d.after;
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace zelvo
