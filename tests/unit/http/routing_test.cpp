/*
 * Checks how request paths are normalised, how percent escapes are decoded, how an error reply is
 * built and how the router picks a handler. The path functions are tested as plain string
 * mappings, without a server. The router test runs the handler that match returns and looks at
 * which one left its mark, because handlers cannot be compared directly.
 */
#include "http/routing.hpp"

#include <gtest/gtest.h>

namespace zelvo::http {
namespace {

TEST(CanonicalPath, ResolvesSegmentsAndKeepsTrailingSlash) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/", "/"},
        {"", "/"},
        {"//", "/"},
        {"/api/tasks", "/api/tasks"},
        {"/api//tasks", "/api/tasks"},
        {"/api/tasks/", "/api/tasks/"},
        {"/./x", "/x"},
        {"/a/../", "/"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/../../x", "/x"},
        {"/a/./b/.", "/a/b"},
        {"/a//", "/a/"},
        {"/.", "/"},
        {"/...", "/..."},
        {"/a..b/c", "/a..b/c"},
    };
    // A dot segment at the end leaves no slash behind: /a/b/.. gives /a, while /a/b/../ gives /a/.
    // Steps above the root are dropped, so /../../x gives /x.
    for (const auto& c : cases) {
        EXPECT_EQ(canonicalPath(c.in), c.out) << "input " << c.in;
    }
}

TEST(PercentDecode, DecodesAndRejectsMalformedEscapes) {
    EXPECT_EQ(percentDecode("/api%2Ftasks"), "/api/tasks");
    EXPECT_EQ(percentDecode("/%ED%95%9C"), "/\xED\x95\x9C");
    EXPECT_EQ(percentDecode("/a%20b"), "/a b");
    EXPECT_EQ(percentDecode("/plain"), "/plain");
    // Escapes cut off by the end of the text and escapes with a non-hex digit fail the whole
    // string, so no partly decoded path comes back.
    for (const char* bad : {"/%", "/%2", "/%zz", "/%g0", "/a%2"}) {
        EXPECT_EQ(percentDecode(bad), std::nullopt) << bad;
    }
}

TEST(SendError, ReplacesTypeDropsLengthKeepsOtherHeaders) {
    Reply reply;
    reply.set("Content-Type", "application/json");
    reply.set("Cache-Control", "no-store");
    reply.set("Content-Length", "99");
    sendError(reply, 405, R"({"error":"method"})");
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.find("Content-Length"), nullptr);
    ASSERT_NE(reply.find("content-type"), nullptr);
    EXPECT_EQ(*reply.find("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(*reply.find("Cache-Control"), "no-store");
    EXPECT_EQ(*reply.find("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.bodyView(), "{\"error\":\"method\"}\n");
    // The type keeps its place among the headers, as a replacement and not an addition.
    EXPECT_EQ(reply.headers.front().name, "Content-Type");
}

TEST(Router, ExactRoutesThenFallback) {
    Router router;
    int hit = 0;
    auto handler = [&hit](int n) {
        // n is copied because the outer call has returned by the time the handler runs; hit
        // outlives both and is shared by reference.
        return [&hit, n](const Request&) -> std::unique_ptr<Exchange> {
            hit = n;
            return nullptr;
        };
    };
    router.add("/favicon.svg", handler(1));
    // The fallback is set between two routes to show that a route added after it still wins for
    // its own path.
    router.fallback(handler(2));
    router.add("/api/tasks", handler(3));
    const struct {
        const char* path;
        int expected;
    } cases[] = {{"/favicon.svg", 1},  {"/api/tasks", 3}, {"/api/tasks/", 2}, {"/", 2},
                 {"/favicon.svg/", 2}, {"/api", 2}};
    for (const auto& c : cases) {
        const Handler* h = router.match(c.path);
        ASSERT_NE(h, nullptr);
        (*h)(Request{});
        EXPECT_EQ(hit, c.expected) << c.path;
    }
}

}  // namespace
}  // namespace zelvo::http
