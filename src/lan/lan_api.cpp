/*
 * Answers the HTTP requests that switch the network listener, pair devices and remove them.
 * addRoutes ties each path to a serve function, which returns either a finished reply or a
 * BodyExchange that gathers a small JSON body and then runs a handler. Pairing crosses two routes:
 * an offer made at /api/lan/pair yields a URL and QR code, and the page at /pair posts its code
 * back for a token, set as a cookie. The lasting state sits in Service.
 */
#include "lan/lan_api.hpp"

#include "json/json.hpp"
#include "lan/json_object.hpp"
#include "lan/policy.hpp"
#include "lan/tokens.hpp"

namespace zelvo::lan {

namespace {

// Given to the router for the routes that read a body, and enforced again in BodyExchange.
constexpr std::size_t bodyLimit = 4096;
// The device cookie is kept for the longest time browsers allow (400 days).
constexpr std::string_view cookieAttributes =
    "; HttpOnly; Secure; SameSite=Strict; Path=/; Max-Age=34560000";

// These replies describe state that changes, so they are marked not to be stored by caches.
http::Reply jsonReply(int status, std::string body) {
    http::Reply reply;
    reply.status = status;
    reply.set("Content-Type", "application/json");
    reply.set("Cache-Control", "no-store");
    reply.setBody(std::move(body));
    return reply;
}

http::Reply errorReply(int status, std::string_view json) {
    http::Reply reply;
    reply.set("Cache-Control", "no-store");
    http::sendError(reply, status, json);
    return reply;
}

std::string errorJson(std::string_view text) {
    return "{\"error\":" + json::quote(text) + "}";
}

// Loopback writes that manage the network must come from the board itself: a page of another
// site in the desktop's browser can send a simple POST to the loopback port.
bool foreignOrigin(const http::Request& request) {
    return !request.origin.empty() && request.origin != "http://" + request.host;
}

// A request whose small JSON body is collected before the reply is made.
class BodyExchange final : public http::Exchange {
  public:
    using Respond = std::function<http::Reply(const JsonObject& body)>;
    explicit BodyExchange(Respond respond) : respond_(std::move(respond)) {}

    bool wantsBody() const override { return true; }
    bool onBody(std::string_view chunk) override {
        // Checked before appending, so body_ never grows past the limit: 4000 bytes held plus 96
        // are accepted, plus 97 are not.
        if (body_.size() + chunk.size() > bodyLimit) {
            tooLong_ = true;
            return false;
        }
        body_ += chunk;
        return true;
    }
    http::Reply finish() override {
        if (tooLong_) {
            http::Reply reply = errorReply(400, R"({"error":"bad request"})");
            // Part of the body may still be unread, and on a kept connection it would be taken for
            // the start of the next request.
            reply.close = true;
            return reply;
        }
        const auto body = JsonObject::parse(body_);
        // An empty body lands here too, since it is no JSON object.
        if (!body) {
            return errorReply(400, R"({"error":"bad request"})");
        }
        return respond_(*body);
    }

  private:
    Respond respond_;
    std::string body_;
    bool tooLong_ = false;
};

std::unique_ptr<http::Exchange> simple(http::Reply reply) {
    return std::make_unique<http::SimpleExchange>(std::move(reply));
}

std::unique_ptr<http::Exchange> notFound() {
    return simple(errorReply(404, "404 page not found"));
}

// Both arguments go into the HTML unescaped, so they must hold no characters that HTML treats
// specially. The nonce has to be the one in the reply's Content-Security-Policy, or the browser
// will not run the script.
std::string pairPage(std::string_view fingerprint, std::string_view nonce) {
    std::string page = R"(<!doctype html><html lang="ko"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>zelvo: 기기 연결</title>
<link rel="icon" href="/favicon.svg" type="image/svg+xml">
<style>
:root{color-scheme:light dark;font-family:system-ui,sans-serif}
body{margin:0 auto;max-width:28rem;padding:1.5rem 1rem;line-height:1.5}
h1{font-size:1.4rem;margin:0 0 1rem}
.fp{font-family:ui-monospace,monospace;font-size:1.05rem;word-spacing:.2em;padding:.75rem;border:1px solid #8888;border-radius:.5rem}
label{display:block;margin:1.25rem 0 .25rem;font-weight:600}
input{box-sizing:border-box;width:100%;min-height:44px;font-size:1rem;padding:.5rem}
button{margin-top:1rem;width:100%;min-height:48px;font-size:1.05rem;font-weight:600}
#msg{min-height:1.5em;margin-top:1rem}
</style></head><body><main>
<h1>이 기기를 zelvo 보드에 연결</h1>
<p>브라우저가 보여 준 인증서 경고는 이 주소의 인증서를 스스로 만든 zelvo가 서명했기 때문입니다. 아래 지문이 데스크톱의 "휴대폰에서 열기" 창에 보이는 지문과 같을 때만 연결하세요.</p>
<p>인증서 지문 (SHA-256)</p>
<p class="fp" id="fingerprint">)";
    page += fingerprint;
    page += R"(</p>
<form id="pairform"><label for="name">이 기기의 이름</label><input id="name" type="text" maxlength="64" autocomplete="off" required>
<button id="pair" type="submit">연결</button></form>
<p id="msg" role="status" aria-live="polite"></p>
</main><script nonce=")";
    page += nonce;
    // The pairing code arrives in the URL fragment, which browsers do not send to the server. The
    // script takes it out of the address bar, then sends it in the body of the POST. Status 429
    // gets its own message; other refusals share one.
    page += R"(">
const code = location.hash.slice(1);
if (code) history.replaceState(null, '', location.pathname);
const ua = navigator.userAgent;
const guess = /Android/.test(ua) ? 'Android 휴대폰' : /iPhone/.test(ua) ? 'iPhone' : /iPad/.test(ua) ? 'iPad' : '휴대폰';
const nameInput = document.getElementById('name');
const msg = document.getElementById('msg');
const button = document.getElementById('pair');
nameInput.value = guess;
if (!code) {
  msg.textContent = '데스크톱 보드의 QR 코드로 이 페이지를 여세요.';
  button.disabled = true;
}
document.getElementById('pairform').addEventListener('submit', async (e) => {
  e.preventDefault();
  button.disabled = true;
  msg.textContent = '연결 중…';
  let res;
  try {
    res = await fetch('/pair', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ code, name: nameInput.value }) });
  } catch {
    msg.textContent = '보드에 닿지 못했습니다. 같은 네트워크에 있는지 확인하세요.';
    button.disabled = false;
    return;
  }
  if (res.ok) {
    location.replace('/');
    return;
  }
  msg.textContent = res.status === 429
    ? '잘못된 코드가 너무 많았습니다. 데스크톱에서 새 QR 코드를 만드세요.'
    : '코드가 맞지 않거나 이미 쓰였거나 만료되었습니다. 데스크톱에서 새 QR 코드를 만드세요.';
});
</script></body></html>
)";
    return page;
}

std::unique_ptr<http::Exchange> servePair(Service& service, const http::Request& request) {
    if (!request.network) {
        return notFound();  // the desktop pairs nothing with itself
    }
    if (request.method == "GET" || request.method == "HEAD") {
        // A fresh nonce for each page load, used below in both the policy header and the script
        // tag.
        const auto nonce = randomToken(16);
        if (!nonce) {
            return simple(errorReply(500, R"({"error":"secure random source unavailable"})"));
        }
        http::Reply reply;
        reply.set("Content-Type", "text/html; charset=utf-8");
        reply.set("Cache-Control", "no-store");
        reply.set("X-Content-Type-Options", "nosniff");
        reply.set("Referrer-Policy", "no-referrer");
        // Starts from nothing and opens what the page uses: its icon, its inline style, the one
        // script with the nonce and the fetch to /pair. Form submission can stay forbidden because
        // the script cancels it and uses fetch instead.
        reply.set("Content-Security-Policy",
                  "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; script-src "
                  "'nonce-" +
                      *nonce + "'; connect-src 'self'; base-uri 'none'; form-action 'none'");
        reply.setBody(pairPage(service.fingerprint(), *nonce));
        return simple(std::move(reply));
    }
    if (request.method != "POST") {
        return simple(errorReply(405, R"({"error":"method"})"));
    }
    // The handler runs after this function has returned, so it captures the service but nothing
    // from `request`.
    return std::make_unique<BodyExchange>([&service](const JsonObject& body) {
        const auto code = body.string("code");
        const auto name = body.string("name");
        // The name may be absent or null, and redeem then gets an empty one. A name of another
        // type, such as {"code":"x","name":5}, is refused.
        if (!code || !(name || !body.raw("name") || body.isNull("name"))) {
            return errorReply(400, R"({"error":"bad request"})");
        }
        const Service::Redeemed redeemed = service.redeem(*code, name.value_or(""));
        // The page tells 429 from the other failures to explain that too many wrong codes were
        // tried, so the two refusals need different statuses.
        switch (redeemed.verdict) {
            case Pairing::Verdict::closed:
                return errorReply(429, R"({"error":"pairing"})");
            case Pairing::Verdict::refused:
                return errorReply(403, R"({"error":"pairing"})");
            case Pairing::Verdict::accepted:
                break;
        }
        // The code was accepted but no token came back, so this is a server error and not a
        // refusal.
        if (redeemed.token.empty()) {
            return errorReply(500, errorJson(redeemed.error));
        }
        http::Reply reply = jsonReply(200, "{\"paired\":true}\n");
        // The token travels in the cookie alone; HttpOnly keeps page scripts from reading it, so
        // the body just confirms the pairing.
        reply.set("Set-Cookie", std::string(deviceCookieName) + "=" + redeemed.token +
                                    std::string(cookieAttributes));
        return reply;
    });
}

std::unique_ptr<http::Exchange> serveStatus(Service& service, const http::Request& request) {
    // Reading changes nothing, so the origin check comes after this branch.
    if (request.method == "GET") {
        return simple(jsonReply(200, service.statusJson()));
    }
    if (request.method != "PUT") {
        return simple(errorReply(405, R"({"error":"method"})"));
    }
    if (foreignOrigin(request)) {
        return simple(errorReply(403, R"({"error":"origin"})"));
    }
    return std::make_unique<BodyExchange>([&service](const JsonObject& body) {
        // Accepts the literals true and false; 1 or "true" gives 400 and leaves the switch alone.
        const auto on = body.boolean("on");
        if (!on) {
            return errorReply(400, R"({"error":"bad request"})");
        }
        if (auto failed = service.setOn(*on, true)) {
            return errorReply(500, errorJson(*failed));
        }
        // Sends the status as it stands after the change, which saves the caller a second request.
        return jsonReply(200, service.statusJson());
    });
}

std::unique_ptr<http::Exchange> serveOffer(Service& service, const http::Request& request) {
    if (request.method != "POST") {
        return simple(errorReply(405, R"({"error":"method"})"));
    }
    if (foreignOrigin(request)) {
        return simple(errorReply(403, R"({"error":"origin"})"));
    }
    std::string error;
    const auto offer = service.offer(error);
    if (!offer) {
        // The error text doubles as a signal: exactly "off" becomes 409, a conflict with the
        // current state, and other texts become 500. Changing that word in the service would
        // change the status.
        return simple(errorReply(error == "off" ? 409 : 500, errorJson(error)));
    }
    return simple(jsonReply(200, "{\"url\":" + json::quote(offer->url) +
                                     ",\"expiresAt\":" + json::quote(offer->expiresAt) +
                                     ",\"qr\":" + json::quote(offer->qrSvg) + "}\n"));
}

std::unique_ptr<http::Exchange> serveDevice(Service& service, const http::Request& request) {
    if (request.method != "DELETE") {
        return simple(errorReply(405, R"({"error":"method"})"));
    }
    if (foreignOrigin(request)) {
        return simple(errorReply(403, R"({"error":"origin"})"));
    }
    // The router matched this prefix, so the path is long enough to cut. sizeof counts the closing
    // NUL, hence the -1: 18 - 1 = 17 characters go, and "/api/lan/devices/abc" leaves "abc".
    const std::string_view id =
        std::string_view(request.path).substr(sizeof "/api/lan/devices/" - 1);
    std::string error;
    // The result and `error` say different things: false means the id is unknown, while true with
    // a text means something failed along the way. Both need checking before success is reported.
    if (!service.revoke(id, error)) {
        return simple(errorReply(404, R"({"error":"no such device"})"));
    }
    if (!error.empty()) {
        return simple(errorReply(500, errorJson(error)));
    }
    return simple(jsonReply(200, service.statusJson()));
}

}  // namespace

// The handlers hold `service` by reference, so it must outlive the router. The two pair paths
// differ: /api/lan/pair creates an offer, /pair redeems it. Routes whose handlers read a body are
// given bodyLimit; the other two take none.
void addRoutes(http::Router& router, Service& service) {
    router.add(
        "/api/lan", [&service](const http::Request& r) { return serveStatus(service, r); },
        bodyLimit);
    router.add("/api/lan/pair",
               [&service](const http::Request& r) { return serveOffer(service, r); });
    router.addPrefix("/api/lan/devices/",
                     [&service](const http::Request& r) { return serveDevice(service, r); });
    router.add(
        "/pair", [&service](const http::Request& r) { return servePair(service, r); }, bodyLimit);
}

}  // namespace zelvo::lan
