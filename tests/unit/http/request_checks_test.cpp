#include "http/request_checks.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelvo::http {
namespace {

TEST(HostAllowed, LoopbackNamesWithTheBoundPortOnly) {
    const struct {
        const char* host;
        std::uint16_t port;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8080", 8080, true},
        {"localhost:8080", 8080, true},
        {"LocalHost:8080", 8080, true},  // host names compare without case
        {"127.0.0.1:8081", 8080, false},
        {"127.0.0.1:08080", 8080, true},  // the same number
        {"127.0.0.1", 8080, false},       // the port may be left out only when it is 80
        {"localhost", 80, true},
        {"localhost:80", 80, true},
        {"127.0.0.1:", 8080, false},
        {"127.0.0.1:80x", 80, false},
        {"127.0.0.1:+80", 80, false},
        {"127.0.0.1:99999", 8080, false},
        {"localhost.:8080", 8080, false},  // a trailing dot is another name here
        {"[::1]:8080", 8080, false},       // the server listens on IPv4 only
        {"[::1]", 80, false},
        {"127.0.0.2:8080", 8080, false},
        {"evil.example:8080", 8080, false},
        {"localhost.evil.example:8080", 8080, false},
        {"127.0.0.1:8080:8080", 8080, false},
        {"", 80, false},
        {":8080", 8080, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hostAllowed(c.host, c.port), c.allowed) << c.host << " on port " << c.port;
    }
}

TEST(SplitTarget, OriginAndAbsoluteFormOnly) {
    const struct {
        const char* target;
        bool valid;
        const char* authority;  // null: none
        const char* path;
        const char* query;
    } cases[] = {
        {"/", true, nullptr, "/", ""},
        {"/api/tasks?x=1&y", true, nullptr, "/api/tasks", "x=1&y"},
        {"/a%20b?", true, nullptr, "/a%20b", ""},
        {"/?q?r", true, nullptr, "/", "q?r"},
        {"http://127.0.0.1:8080/api/tasks?x", true, "127.0.0.1:8080", "/api/tasks", "x"},
        {"HTTP://localhost:8080/", true, "localhost:8080", "/", ""},
        {"https://localhost:8080", true, "localhost:8080", "/", ""},
        {"http://localhost:8080?x", true, "localhost:8080", "/", "x"},
        {"http://", true, "", "/", ""},
        {"*", false, nullptr, "", ""},               // asterisk-form: OPTIONS to the server itself
        {"localhost:8080", false, nullptr, "", ""},  // authority-form: CONNECT only
        {"api/tasks", false, nullptr, "", ""},
        {"", false, nullptr, "", ""},
        {"ftp://localhost/", false, nullptr, "", ""},
    };
    for (const auto& c : cases) {
        const auto t = splitTarget(c.target);
        ASSERT_EQ(t.has_value(), c.valid) << c.target;
        if (!t) {
            continue;
        }
        EXPECT_EQ(t->authority.has_value(), c.authority != nullptr) << c.target;
        if (c.authority != nullptr && t->authority) {
            EXPECT_EQ(*t->authority, c.authority) << c.target;
        }
        EXPECT_EQ(t->path, c.path) << c.target;
        EXPECT_EQ(t->query, c.query) << c.target;
    }
}

TEST(FramingSound, OneFinalChunkedOnHttp11OrNoTransferEncoding) {
    using V = std::vector<std::string_view>;
    const struct {
        V fields;
        unsigned version;
        bool sound;
    } cases[] = {
        {{}, 11, true},  // Content-Length or no body: the parser frames it
        {{}, 10, true},
        {{"chunked"}, 11, true},
        {{"Chunked"}, 11, true},
        {{"gzip, chunked"}, 11, true},
        {{"gzip", "chunked"}, 11, true},  // the codings of every field, in order
        {{" chunked ,"}, 11, true},       // empty list elements mean nothing
        {{",,chunked"}, 11, true},
        {{"chunked"}, 10, false},  // HTTP/1.0 knows no chunked body
        {{"gzip"}, 11, false},     // the body would run to the end of the connection
        {{"chunked, gzip"}, 11, false},
        {{"chunked", "gzip"}, 11, false},
        {{"chunked, chunked"}, 11, false},
        {{"chunked", "chunked"}, 11, false},
        {{""}, 11, false},
        {{"identity"}, 11, false},
        // The list ends at what cannot continue it, as the request parser reads it too: both
        // take the first as chunked and the second as gzip alone.
        {{"chunked;x=1"}, 11, true},
        {{"gzip;q=1, chunked"}, 11, false},
        {{"xchunked"}, 11, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto f : c.fields) {
            shown.append("[").append(f).append("]");
        }
        EXPECT_EQ(framingSound(c.fields, c.version), c.sound)
            << shown << " HTTP/" << c.version / 10 << "." << c.version % 10;
    }
}

TEST(Screen, HostTargetAndCanonicalPath) {
    using V = std::vector<std::string_view>;
    const struct {
        const char* target;
        V hosts;
        int status;  // 0: admitted
        const char* path;
        const char* query;
        const char* location;
    } cases[] = {
        {"/api/tasks?x=1", {"127.0.0.1:8080"}, 0, "/api/tasks", "x=1", nullptr},
        {"/%ED%95%9C", {"localhost:8080"}, 0, "/\xED\x95\x9C", "", nullptr},
        {"/", {}, 403, nullptr, nullptr, nullptr},  // no Host
        {"/", {"evil.example"}, 403, nullptr, nullptr, nullptr},
        {"/", {"127.0.0.1:8080", "127.0.0.1:8080"}, 400, nullptr, nullptr, nullptr},
        // An absolute-form target names the host; the Host header is then ignored.
        {"http://localhost:8080/x", {"evil.example"}, 0, "/x", "", nullptr},
        {"http://evil.example/x", {"127.0.0.1:8080"}, 403, nullptr, nullptr, nullptr},
        {"*", {"127.0.0.1:8080"}, 400, nullptr, nullptr, nullptr},
        {"/a%zz", {"127.0.0.1:8080"}, 400, nullptr, nullptr, nullptr},
        {"/a/../api//tasks?q", {"127.0.0.1:8080"}, 301, nullptr, nullptr, "/api/tasks?q"},
        {"/x/%2E%2E/a%20b", {"127.0.0.1:8080"}, 301, nullptr, nullptr, "/a%20b"},
    };
    for (const auto& c : cases) {
        auto result = screen({c.target, c.hosts}, 8080);
        if (c.status == 0) {
            const auto* admitted = std::get_if<Admitted>(&result);
            ASSERT_NE(admitted, nullptr) << c.target;
            EXPECT_EQ(admitted->path, c.path) << c.target;
            EXPECT_EQ(admitted->query, c.query) << c.target;
            continue;
        }
        const auto* reply = std::get_if<Reply>(&result);
        ASSERT_NE(reply, nullptr) << c.target;
        EXPECT_EQ(reply->status, c.status) << c.target;
        // A malformed request ends its connection; a refused host or a redirect does not.
        EXPECT_EQ(reply->close, c.status == 400) << c.target;
        if (c.location != nullptr) {
            const std::string* location = reply->find("Location");
            ASSERT_NE(location, nullptr) << c.target;
            EXPECT_EQ(*location, c.location) << c.target;
        }
    }
}

TEST(Admit, CarriesMethodPathQueryAndLength) {
    const Request r = admit("PuT", {"/api/tasks", "a=b"}, 12);
    EXPECT_EQ(r.method, "PuT");
    EXPECT_EQ(r.path, "/api/tasks");
    EXPECT_EQ(r.query, "a=b");
    EXPECT_EQ(r.contentLength, 12u);
    EXPECT_FALSE(admit("GET", {"/", ""}, std::nullopt).contentLength.has_value());
}

}  // namespace
}  // namespace zelvo::http
