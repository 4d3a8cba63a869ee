#include "lan/policy.hpp"

#include <gtest/gtest.h>

#include "lan/addresses.hpp"

namespace zelvo::lan {
namespace {

constexpr std::string_view goodToken = "good-token";
const std::string host = "192.168.1.20:29471";
const std::string origin = "https://192.168.1.20:29471";

struct Case {
    const char* what;
    std::string method;
    std::string path;
    std::string cookie;
    std::string origin;
    int status;        // 0: let through to the route
    std::string body;  // a part of the refusal's body
};

TEST(Policy, WhatANetworkRequestMayDo) {
    const std::string paired = "zelvo_device=" + std::string(goodToken);
    const Case cases[] = {
        {"the pairing page", "GET", "/pair", "", "", 0, ""},
        {"pairing", "POST", "/pair", "", origin, 0, ""},
        {"pairing from elsewhere", "POST", "/pair", "", "https://evil.example", 403, "origin"},
        {"pairing without an origin", "POST", "/pair", "", "", 403, "origin"},
        {"an icon", "GET", "/favicon.svg", "", "", 0, ""},
        {"the other icon", "GET", "/favicon.ico", "", "", 0, ""},
        {"the home-screen icon", "GET", "/apple-touch-icon.png", "", "", 0, ""},
        {"the app manifest", "GET", "/manifest.webmanifest", "", "", 0, ""},
        {"an icon written to", "PUT", "/favicon.svg", "", "", 403, "origin"},
        {"the board, unpaired", "GET", "/", "", "", 401, "QR"},
        {"the feed, unpaired", "GET", "/calendar.ics", "", "", 401, "QR"},
        {"the API, unpaired", "GET", "/api/tasks", "", "", 401, R"({"error":"not paired"})"},
        {"the history, unpaired", "GET", "/api/history/3", "", "", 401, "not paired"},
        {"a wrong token", "GET", "/api/tasks", "zelvo_device=bad", "", 401, "not paired"},
        {"a path beside /pair", "GET", "/pair/x", "", "", 401, "QR"},
        {"the board, paired", "GET", "/", paired, "", 0, ""},
        {"the API, paired", "GET", "/api/tasks", paired, "", 0, ""},
        {"a write, paired", "PUT", "/api/tasks", paired, origin, 0, ""},
        {"a write without an origin", "PUT", "/api/tasks", paired, "", 403, "origin"},
        {"a write from plain http", "PUT", "/api/tasks", paired, "http://192.168.1.20:29471", 403,
         "origin"},
        {"a write from another port", "PUT", "/api/tasks", paired, "https://192.168.1.20:1", 403,
         "origin"},
        {"the switch, paired", "GET", "/api/lan", paired, "", 403, "loopback only"},
        {"a code, paired", "POST", "/api/lan/pair", paired, origin, 403, "loopback only"},
        {"a revocation, paired", "DELETE", "/api/lan/devices/x", paired, origin, 403,
         "loopback only"},
        {"the switch, unpaired", "PUT", "/api/lan", "", "", 403, "loopback only"},
        {"not the switch", "GET", "/api/lanx", "", "", 401, "not paired"},
    };
    int asked = 0;
    const auto known = [&](std::string_view token) {
        ++asked;
        return token == goodToken;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        http::Request request;
        request.method = c.method;
        request.path = c.path;
        request.cookie = c.cookie;
        request.origin = c.origin;
        request.host = host;
        request.network = true;
        const auto refusal = admitFromNetwork(request, known);
        if (c.status == 0) {
            EXPECT_FALSE(refusal) << refusal->bodyView();
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->status, c.status);
        EXPECT_NE(refusal->bodyView().find(c.body), std::string_view::npos) << refusal->bodyView();
        ASSERT_TRUE(refusal->find("Cache-Control"));
        EXPECT_EQ(*refusal->find("Cache-Control"), "no-store");
    }
    EXPECT_GT(asked, 0);
}

TEST(Policy, DeviceCookieAmongOthers) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"zelvo_device=abc", "abc"},
        {"a=1; zelvo_device=abc; b=2", "abc"},
        {"a=1;zelvo_device=abc", "abc"},
        {"xzelvo_device=abc", std::nullopt},
        {"zelvo_device_x=abc", std::nullopt},
        {"zelvo_device", std::nullopt},
        {"zelvo_device=", ""},
        {"", std::nullopt},
    };
    for (const auto& [header, want] : cases) {
        const auto got = deviceCookie(header);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, want)
            << header;
    }
}

TEST(Policy, HostNamesTheListener) {
    const std::vector<std::string> names = {"192.168.1.20", "fd00::5", "desk.local"};
    const std::pair<std::string, bool> cases[] = {
        {"192.168.1.20:29471", true},   {"desk.local:29471", true},
        {"DESK.local:29471", true},     {"[fd00::5]:29471", true},
        {"[FD00::5]:29471", true},      {"192.168.1.20", false},
        {"192.168.1.20:29472", false},  {"192.168.1.20:", false},
        {"192.168.1.20:29471x", false}, {"192.168.1.2:29471", false},
        {"fd00::5:29471", false},       {"[fd00::5]", false},
        {"[desk.local]:29471", false},  {"desk.local.evil:29471", false},
        {"127.0.0.1:29471", false},     {"", false},
    };
    for (const auto& [value, want] : cases) {
        EXPECT_EQ(hostNamesListener(value, names, 29471), want) << value;
    }
    EXPECT_TRUE(hostNamesListener("desk.local", names, 443)) << "the default port may go unsaid";
    EXPECT_EQ(urlHost("fd00::5"), "[fd00::5]");
    EXPECT_EQ(urlHost("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(listenerNames("127.0.0.2", {"10.0.0.1"}, "desk.local"),
              (std::vector<std::string>{"127.0.0.2", "desk.local"}));
    EXPECT_EQ(listenerNames("", {"10.0.0.1", "fd00::5"}, ""),
              (std::vector<std::string>{"10.0.0.1", "fd00::5"}));
}

}  // namespace
}  // namespace zelvo::lan
