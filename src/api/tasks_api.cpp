#include "api/tasks_api.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "api/activity.hpp"
#include "json/json.hpp"

namespace zelvo {

namespace {

// While the current revision is a merge of conflict copies, every reply says so: a page that
// adopts it can tell the user and offer the revision before it back. `deleted` comes last, so
// that a reader of the first four fields reads the header as before.
void tellMerge(http::Reply& reply, const Store::Snapshot& doc) {
    if (const auto& note = doc.merged) {
        reply.set("Zelvo-Merged",
                  "rev=" + std::to_string(note->rev) + "; before=" + std::to_string(note->before) +
                      "; added=" + std::to_string(note->added) + "; changed=" +
                      std::to_string(note->changed) + "; deleted=" + std::to_string(note->deleted));
    }
}

}  // namespace

std::string entityTag(const Store::Snapshot& doc) {
    char origin[17];
    std::snprintf(origin, sizeof origin, "%016" PRIx64, doc.origin);
    std::string tag;
    tag.reserve(48);
    tag += '"';
    tag += std::to_string(doc.rev);
    tag += '-';
    tag += origin;
    if (const auto& note = doc.merged) {
        tag += "-m";
        tag += std::to_string(note->before);
    }
    tag += '"';
    return tag;
}

namespace {

// {"rev":N} and a line feed: what a save that asked for the minimal reply gets.
std::string minimalBody(std::int64_t rev) {
    return "{\"rev\":" + std::to_string(rev) + "}\n";
}

// One request on the tasks path. A PUT body is decoded while it arrives, through a reader that
// stops at tasksBodyLimit bytes.
class TasksExchange final : public http::Exchange {
  public:
    TasksExchange(Store& store, const http::Request& request)
        : store_(store),
          method_(request.method),
          ifNoneMatch_(request.ifNoneMatch),
          minimal_(http::prefers(request.prefer, "return", "minimal")) {
        // Only a PUT has a body to decode; polls stay free of the decoder's set-up.
        if (method_ == "PUT") {
            decoder_.emplace();
            if (request.contentLength) {
                expected_ = static_cast<std::size_t>(
                    std::min<std::uint64_t>(*request.contentLength, tasksBodyLimit));
            }
        }
    }

    bool wantsBody() const override { return decoder_.has_value(); }
    // A save waits for its flushes; polls are answered where they arrive.
    bool finishWaits() const override { return decoder_.has_value(); }

    bool onBody(std::string_view chunk) override {
        if (!decoder_ || limitHit_) {
            return false;
        }
        const std::size_t room = tasksBodyLimit - received_;
        if (chunk.size() > room) {
            // The body goes on past the limit: scan what fits, then refuse the rest.
            limitHit_ = true;
            chunk = chunk.substr(0, room);
        }
        received_ += chunk.size();
        if (decoder_->state() == json::BodyDecoder::State::NeedMore) {
            growCapture();
            decoder_->feed(chunk);
        }
        return !limitHit_;
    }

    http::Reply finish() override {
        http::Reply reply;
        if (limitHit_) {
            reply.close = true;
        }
        if (method_ == "GET") {
            return answerGet();
        }
        reply.set("Content-Type", "application/json");
        reply.set("Cache-Control", "no-store");
        if (method_ != "PUT") {
            http::sendError(reply, 405, R"({"error":"method"})");
            return reply;
        }
        if (decoder_->finish() != json::BodyDecoder::State::Done) {
            http::sendError(reply, 400, R"({"error":"bad request"})");
            return reply;
        }
        const json::Document& doc = decoder_->document();
        if (!doc.tasks) {
            http::sendError(reply, 400, R"({"error":"bad request"})");
            return reply;
        }
        // A decoded tasks text has been validated and compacted while it arrived, so the store
        // only frames it, with no second pass over it.
        Store::PutResult result = store_.putCompact(doc.rev, *doc.tasks);
        // Released with the exchange, once its reply has been written.
        replaced_ = std::move(result.replaced);
        if (result.error) {
            http::sendError(reply, 500, R"({"error":)" + json::quote(*result.error) + "}");
            return reply;
        }
        tellMerge(reply, result.doc);
        if (!result.accepted) {
            // The page merges its changes onto the board it is refused for: always all of it.
            reply.status = 409;
            reply.body = result.doc.body;
            return reply;
        }
        if (minimal_) {
            reply.set("Preference-Applied", "return=minimal");
            reply.set("Vary", "Prefer");
            reply.setBody(minimalBody(result.doc.rev));
            return reply;
        }
        reply.body = result.doc.body;
        return reply;
    }

  private:
    // The board, or 304 with no body when the poller holds it already.
    http::Reply answerGet() const {
        http::Reply reply;
        const Store::Snapshot doc = store_.get();
        const std::string tag = entityTag(doc);
        if (!ifNoneMatch_.empty() && http::noneMatchHits(ifNoneMatch_, tag)) {
            reply.status = 304;
        } else {
            reply.set("Content-Type", "application/json");
            reply.body = doc.body;
        }
        reply.set("Cache-Control", "no-store");
        reply.set("ETag", tag);
        tellMerge(reply, doc);
        return reply;
    }

    // The decoder's tasks text grows with what the body has really sent: doubling, so a big
    // body is copied only a few times, and never past its stated length or the limit. A stated
    // length alone reserves nothing: a head costs the client nothing to send.
    void growCapture() {
        if (received_ <= reserved_) {
            return;
        }
        reserved_ = std::min({std::max(2 * received_, firstCapture), expected_, tasksBodyLimit});
        decoder_->reserve(reserved_);
    }

    static constexpr std::size_t firstCapture = 4 * 1024;

    Store& store_;
    const std::string method_;
    const std::string ifNoneMatch_;
    const bool minimal_;
    std::optional<json::BodyDecoder> decoder_;
    std::size_t expected_ = tasksBodyLimit;  // the stated body length, when there is one
    std::size_t reserved_ = 0;
    std::size_t received_ = 0;
    bool limitHit_ = false;
    FileDescriptor replaced_;
};

}  // namespace

http::Handler serveTasks(Store& store) {
    return [&store](const http::Request& request) -> std::unique_ptr<http::Exchange> {
        // Every request here is a sign of life, whatever comes of it.
        touchActivity();
        return std::make_unique<TasksExchange>(store, request);
    };
}

}  // namespace zelvo
