// A poller as the page polls, on one keep-alive socket: each GET names the tag of the last board
// it got in If-None-Match, so it is answered 304 until the board changes and then gets the new
// board once. The latency of each poll is kept by its answer: a 304's is the cost of asking, a
// 200's the cost of carrying the board. Prints one JSON object.
//   poll_client PORT SECONDS
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loopback_client.hpp"
#include "timing.hpp"

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT SECONDS\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const double seconds = std::atof(argv[2]);
    const int fd = bench::connectTo(port);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::string buffer;
    std::string tag;
    std::vector<double> notModified, full, all;
    const auto start = bench::Clock::now();
    while (bench::millisSince(start) < seconds * 1000) {
        std::string request = "GET /api/tasks HTTP/1.1\r\nHost: " + host + "\r\n";
        if (!tag.empty()) {
            request += "If-None-Match: " + tag + "\r\n";
        }
        request += "\r\n";
        const auto sent = bench::Clock::now();
        bench::sendAll(fd, request);
        const bench::Reply reply = bench::readReply(fd, buffer);
        const double ms = bench::millisSince(sent);
        all.push_back(ms);
        if (reply.status == 304) {
            notModified.push_back(ms);
        } else if (reply.status == 200) {
            full.push_back(ms);
            tag = std::string(bench::fieldOf(reply.head, "etag:"));
        } else {
            std::fprintf(stderr, "poll_client: GET answered %d\n", reply.status);
            return 1;
        }
    }
    ::close(fd);
    std::printf(
        "{\"polls\":%zu,\"not_modified\":%zu,\"p50_304_ms\":%.3f,\"p99_304_ms\":%.3f,"
        "\"full\":%zu,\"p50_200_ms\":%.3f,\"p99_all_ms\":%.3f}\n",
        all.size(), notModified.size(), percentile(notModified, 0.5), percentile(notModified, 0.99),
        full.size(), percentile(full, 0.5), percentile(all, 0.99));
    return 0;
}
